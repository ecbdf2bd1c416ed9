#include "crypto/key_sealing.h"

#include <argon2.h>
#include <sodium.h>

#include <cstdlib>
#include <limits>
#include <mutex>

#include "base/log.h"
#include "crypto/messages.h"

namespace cairn::crypto {
namespace {

constexpr std::uint32_t kArgonMemoryKib = 19456;
constexpr std::uint32_t kArgonPasses = 2;
constexpr std::uint32_t kArgonLanes = 1;

// libsodium picks its implementations and opens the random source once per process.
void ensure_sodium() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (sodium_init() < 0) {
      log_line(kShellLog, "libsodium could not be initialised");
      std::abort();
    }
  });
}

// libargon2's own texts start with a capital ("Salt is too short"); ours read as a reason after a
// colon, so the first letter is lowered.
Error derivation_error(std::string_view reason) {
  std::string text(reason);
  if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z') text[0] = static_cast<char>(text[0] - 'A' + 'a');
  return localized_error(kKeyDerivationFailedText, Error{std::move(text)});
}

// "cairn-note:v1:" and the role's own part.
std::string versioned(std::string_view role_part) {
  std::string text = "cairn-note:v" + std::to_string(kFormatVersion) + ":";
  text.append(role_part);
  return text;
}

}  // namespace

Key32 generate_key_bytes() {
  ensure_sodium();
  Key32 key;
  randombytes_buf(key.data(), key.size());
  return key;
}

std::vector<unsigned char> random_bytes(std::size_t count) {
  ensure_sodium();
  std::vector<unsigned char> bytes(count);
  randombytes_buf(bytes.data(), bytes.size());
  return bytes;
}

Result<Key32> derive_password_key(std::string_view password, std::span<const unsigned char> salt) {
  // libargon2 takes 32-bit lengths; longer inputs must fail, not be cut.
  constexpr std::size_t kMaxLength = std::numeric_limits<std::uint32_t>::max();
  if (password.size() > kMaxLength) return derivation_error(argon2_error_message(ARGON2_PWD_TOO_LONG));
  if (salt.size() > kMaxLength) return derivation_error(argon2_error_message(ARGON2_SALT_TOO_LONG));
  Key32 key;
  const int result = argon2id_hash_raw(kArgonPasses, kArgonMemoryKib, kArgonLanes, password.data(), password.size(),
                                       salt.data(), salt.size(), key.data(), key.size());
  if (result != ARGON2_OK) return derivation_error(argon2_error_message(result));
  return key;
}

Result<Sealed> encrypt_bytes(const Key32& key, std::span<const unsigned char> plaintext,
                             std::string_view associated_data) {
  ensure_sodium();
  if (plaintext.size() > crypto_aead_xchacha20poly1305_ietf_MESSAGEBYTES_MAX) {
    return localized_error(kEncryptionFailedText);
  }
  Sealed sealed;
  randombytes_buf(sealed.nonce.data(), sealed.nonce.size());
  sealed.bytes.resize(plaintext.size() + kTagBytes);
  unsigned long long sealed_length = 0;
  // libsodium reads the key through the pointer and wipes the subkey it derives from it, so no copy
  // of the key is left behind by the call.
  const int result = crypto_aead_xchacha20poly1305_ietf_encrypt(
      sealed.bytes.data(), &sealed_length, plaintext.data(), plaintext.size(),
      reinterpret_cast<const unsigned char*>(associated_data.data()), associated_data.size(), nullptr,
      sealed.nonce.data(), key.data());
  if (result != 0) return localized_error(kEncryptionFailedText);
  sealed.bytes.resize(sealed_length);
  return sealed;
}

Result<SecretBytes> decrypt_bytes(const Key32& key, std::span<const unsigned char> sealed,
                                  std::span<const unsigned char> nonce, std::string_view associated_data) {
  // The cipher reads exactly 24 nonce bytes whatever it is given; a shorter nonce would be read past
  // its end, so the length is settled before any cipher call.
  if (nonce.size() != kNonceBytes || sealed.size() < kTagBytes) return localized_error(kDamagedDataText);
  ensure_sodium();
  SecretBytes plaintext(sealed.size() - kTagBytes);
  unsigned long long plaintext_length = 0;
  const int result = crypto_aead_xchacha20poly1305_ietf_decrypt(
      plaintext.data(), &plaintext_length, nullptr, sealed.data(), sealed.size(),
      reinterpret_cast<const unsigned char*>(associated_data.data()), associated_data.size(), nonce.data(), key.data());
  if (result != 0 || plaintext_length != plaintext.size()) return localized_error(kDamagedDataText);
  return plaintext;
}

std::string master_key_data() { return versioned("master-key"); }
std::string data_key_data(std::string_view note_id) { return versioned("dek:").append(note_id); }
std::string note_text_data(std::string_view note_id) { return versioned("note:").append(note_id); }

}  // namespace cairn::crypto
