#pragma once

// The cryptographic core of note encryption: a password turned into a key (Argon2id), byte strings
// sealed and opened under a 32-byte key (XChaCha20-Poly1305), fresh random key material, and the
// associated-data texts that bind each sealed value to its role and, for note data, to its note.
// Stateless; any thread. Failures are values in the message language; a failing random source ends
// the process instead (libsodium aborts), since no text could make that safe.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "crypto/secret_bytes.h"

namespace cairn::crypto {

inline constexpr std::size_t kNonceBytes = 24;
inline constexpr std::size_t kTagBytes = 16;
inline constexpr std::size_t kSaltBytes = 16;  // the length of a salt made here; stored ones may differ

// The format version written into records and into every associated-data text. Always this
// constant: the version field of a stored record is never fed back into the associated data.
inline constexpr std::uint8_t kFormatVersion = 1;

using Nonce = std::array<unsigned char, kNonceBytes>;

// A seal is the sealed bytes (ciphertext followed by the 16-byte tag) and the nonce beside them.
struct Sealed {
  std::vector<unsigned char> bytes;
  Nonce nonce{};
};

// 32 bytes from the operating system's random source.
Key32 generate_key_bytes();

// `count` bytes from the same source (salts).
std::vector<unsigned char> random_bytes(std::size_t count);

// Argon2id v0x13, 19456 KiB, 2 passes, 1 lane, 32 bytes, over the password's bytes exactly as given.
// Any salt of 8 bytes or more works; a shorter one fails with "Key derivation failed: salt is too
// short".
Result<Key32> derive_password_key(std::string_view password, std::span<const unsigned char> salt);

// Seals under a fresh random nonce. Refused only beyond the cipher's length limit.
Result<Sealed> encrypt_bytes(const Key32& key, std::span<const unsigned char> plaintext,
                             std::string_view associated_data);

// Opens a seal. A nonce that is not 24 bytes, sealed bytes shorter than the tag, and every failed
// check give the one damaged-data text; the cipher never sees a nonce of the wrong length.
Result<SecretBytes> decrypt_bytes(const Key32& key, std::span<const unsigned char> sealed,
                                  std::span<const unsigned char> nonce, std::string_view associated_data);

// The associated-data texts: "cairn-note:v1:master-key", "cairn-note:v1:dek:<id>" and
// "cairn-note:v1:note:<id>", the note id inserted exactly as given (it may be empty).
std::string master_key_data();
std::string data_key_data(std::string_view note_id);
std::string note_text_data(std::string_view note_id);

// A text's bytes as the cipher reads them.
inline std::span<const unsigned char> bytes_of(std::string_view text) {
  return {reinterpret_cast<const unsigned char*>(text.data()), text.size()};
}

}  // namespace cairn::crypto
