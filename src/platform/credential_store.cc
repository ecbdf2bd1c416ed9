/*
 * Holds a secret in one heap buffer that moves pass on by pointer, zeroing it before release.
 */
#include "platform/credential_store.h"

#include <string.h>

#include <cstring>
#include <string>
#include <utility>

namespace cairn::platform {

SecretText::SecretText(std::string_view text) : bytes_(new char[text.size() + 1]), size_(text.size()) {
  std::memcpy(bytes_.get(), text.data(), text.size());
  bytes_[text.size()] = '\0';
}

SecretText::~SecretText() { wipe(); }

// Zeroing the source's size keeps its view() from pairing a null pointer with the old length.
SecretText::SecretText(SecretText&& other) noexcept
    : bytes_(std::move(other.bytes_)), size_(std::exchange(other.size_, 0)) {}

SecretText& SecretText::operator=(SecretText&& other) noexcept {
  if (this != &other) {
    // Assigning bytes_ first would free the old secret unzeroed.
    wipe();
    bytes_ = std::move(other.bytes_);
    size_ = std::exchange(other.size_, 0);
  }
  return *this;
}

void SecretText::wipe() noexcept {
  // Unlike memset, explicit_bzero is not optimised away before a free; "key" clears 4 bytes,
  // terminator included.
  if (bytes_ != nullptr) ::explicit_bzero(bytes_.get(), size_ + 1);
  bytes_.reset();
  size_ = 0;
}

}  // namespace cairn::platform
