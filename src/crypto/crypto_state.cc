/*
 * Guards the key slot with a lock that take_lock hands out as a Held; the Held's destructor sets
 * the mark that makes later take_lock calls fail.
 */
#include "crypto/crypto_state.h"

#include <exception>
#include <utility>

#include "crypto/messages.h"

namespace cairn::crypto {

CryptoState::CryptoState(std::shared_ptr<platform::CredentialStore> store) : store_(std::move(store)) {}

CryptoState::Held::Held(CryptoState& state, std::unique_lock<std::mutex> lock)
    : state_(&state), lock_(std::move(lock)), exceptions_at_start_(std::uncaught_exceptions()) {}

// This body runs before lock_ is destroyed, so broken_ is written under the mutex. A moved-from
// Held owns no lock and skips it.
CryptoState::Held::~Held() {
  // More exceptions in flight than when the lock was taken: the holder is ending abnormally.
  if (lock_.owns_lock() && std::uncaught_exceptions() > exceptions_at_start_) state_->broken_ = true;
}

void CryptoState::Held::put_key(Key32 key) {
  state_->key_.reset();
  state_->key_.emplace(std::move(key));
}

Result<CryptoState::Held> CryptoState::take_lock() {
  std::unique_lock lock(mutex_);
  if (broken_) return localized_error(kLockPoisonedText);
  return Held(*this, std::move(lock));
}

}  // namespace cairn::crypto
