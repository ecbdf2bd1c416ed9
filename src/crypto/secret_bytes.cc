/*
 * Fills, moves and erases the two key buffers: Key32 moves by copying its inline array and then
 * zeroing the source, while SecretBytes hands over its heap block and leaves the source with no
 * block and size 0.
 */
#include "crypto/secret_bytes.h"

#include <sodium.h>

#include <algorithm>
#include <utility>

namespace cairn::crypto {

Key32::Key32(std::span<const unsigned char, kKeyBytes> bytes) { std::copy(bytes.begin(), bytes.end(), bytes_.begin()); }

Key32::~Key32() { sodium_memzero(bytes_.data(), bytes_.size()); }

Key32::Key32(Key32&& other) noexcept : bytes_(other.bytes_) {
  sodium_memzero(other.bytes_.data(), other.bytes_.size());
}

Key32& Key32::operator=(Key32&& other) noexcept {
  if (this != &other) {
    bytes_ = other.bytes_;
    sodium_memzero(other.bytes_.data(), other.bytes_.size());
  }
  return *this;
}

SecretBytes::SecretBytes(std::size_t size) : bytes_(new unsigned char[size]()), size_(size) {}

SecretBytes::~SecretBytes() { wipe(); }

SecretBytes::SecretBytes(SecretBytes&& other) noexcept
    : bytes_(std::move(other.bytes_)), size_(std::exchange(other.size_, 0)) {}

SecretBytes& SecretBytes::operator=(SecretBytes&& other) noexcept {
  if (this != &other) {
    // The old block has to be zeroed first, since the pointer assignment below frees it without
    // erasing it.
    wipe();
    bytes_ = std::move(other.bytes_);
    size_ = std::exchange(other.size_, 0);
  }
  return *this;
}

void SecretBytes::wipe() noexcept {
  // Needs size_ as it was at allocation, so the reset to 0 comes last; an empty or moved-from
  // buffer has no block to zero.
  if (bytes_ != nullptr) sodium_memzero(bytes_.get(), size_);
  bytes_.reset();
  size_ = 0;
}

void wipe_text(std::span<char> text) { sodium_memzero(text.data(), text.size()); }

}  // namespace cairn::crypto
