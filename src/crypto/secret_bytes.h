#pragma once

// Buffers for key material: the master key, the password-derived key, the recovery key, a note's data
// key and every opened plaintext. Each is move-only and overwrites its bytes with zeros when it is
// released or moved from, so a key never lingers in freed memory or in a stale copy. Plain values;
// one thread at a time.

#include <array>
#include <cstddef>
#include <memory>
#include <span>

namespace cairn::crypto {

inline constexpr std::size_t kKeyBytes = 32;

// Exactly 32 key bytes, zero until filled.
class Key32 {
 public:
  Key32() = default;
  explicit Key32(std::span<const unsigned char, kKeyBytes> bytes);
  ~Key32();
  Key32(Key32&& other) noexcept;
  Key32& operator=(Key32&& other) noexcept;
  Key32(const Key32&) = delete;
  Key32& operator=(const Key32&) = delete;

  unsigned char* data() { return bytes_.data(); }
  const unsigned char* data() const { return bytes_.data(); }
  static constexpr std::size_t size() { return kKeyBytes; }
  std::span<const unsigned char, kKeyBytes> bytes() const { return bytes_; }

 private:
  std::array<unsigned char, kKeyBytes> bytes_{};
};

// A byte string of a size fixed when it is made.
class SecretBytes {
 public:
  SecretBytes() = default;
  explicit SecretBytes(std::size_t size);  // zero-filled
  ~SecretBytes();
  SecretBytes(SecretBytes&& other) noexcept;
  SecretBytes& operator=(SecretBytes&& other) noexcept;
  SecretBytes(const SecretBytes&) = delete;
  SecretBytes& operator=(const SecretBytes&) = delete;

  unsigned char* data() { return bytes_.get(); }
  const unsigned char* data() const { return bytes_.get(); }
  std::size_t size() const { return size_; }
  std::span<const unsigned char> bytes() const { return {bytes_.get(), size_}; }

 private:
  void wipe() noexcept;

  std::unique_ptr<unsigned char[]> bytes_;
  std::size_t size_ = 0;
};

// Overwrites the bytes of a text that held a secret (a typed password or recovery key) with zeros.
void wipe_text(std::span<char> text);

}  // namespace cairn::crypto
