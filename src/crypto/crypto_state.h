#pragma once

// CryptoState: the managed state of note encryption, one per process. It owns one lock around a slot
// that holds the 32-byte master key while the user has unlocked, and the credential store the
// commands read the envelope from. Nothing else is kept: no copy of the envelope, no password, no
// attempt counter, no timer.
//
// The key is overwritten with zeros whenever it leaves the slot — replaced, locked away, or dropped
// with the state (as a duplicate registration is). The lock carries a broken mark, set when a
// command ends abnormally (an exception) while holding it and never cleared; every later attempt to
// take the lock then fails with the lock-poisoned text, because the slot may be half-changed.
//
// Any thread may call; the crypto commands call from the main thread, one at a time.

#include <memory>
#include <mutex>
#include <optional>

#include "base/result.h"
#include "crypto/secret_bytes.h"
#include "platform/credential_store.h"

namespace cairn::crypto {

class CryptoState {
 public:
  explicit CryptoState(std::shared_ptr<platform::CredentialStore> store);
  CryptoState(const CryptoState&) = delete;
  CryptoState& operator=(const CryptoState&) = delete;

  platform::CredentialStore& store() const { return *store_; }

  // The lock while it is held, with access to the slot. If it is released while an exception
  // unwinds through its holder, the lock is marked broken.
  class Held {
   public:
    Held(Held&& other) noexcept = default;
    Held& operator=(Held&&) = delete;
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;
    ~Held();

    bool has_key() const { return state_->key_.has_value(); }
    const Key32& key() const { return *state_->key_; }  // only when has_key()
    // Zeroes the old key, if any, before the new one goes in.
    void put_key(Key32 key);
    // Zeroes the key and empties the slot.
    void clear_key() { state_->key_.reset(); }

   private:
    friend class CryptoState;
    Held(CryptoState& state, std::unique_lock<std::mutex> lock);

    CryptoState* state_;
    std::unique_lock<std::mutex> lock_;
    int exceptions_at_start_;
  };

  // Takes the lock; a broken one is released at once and gives "Internal error (lock poisoned).".
  Result<Held> take_lock();

 private:
  std::mutex mutex_;
  bool broken_ = false;                               // guarded by mutex_
  std::optional<Key32> key_;                          // guarded by mutex_; Key32 zeroes itself when destroyed
  std::shared_ptr<platform::CredentialStore> store_;  // set once at construction
};

}  // namespace cairn::crypto
