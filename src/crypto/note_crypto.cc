/*
 * Makes, opens, closes and uses the master key of note encryption. Setup seals a new key twice
 * into the stored envelope; the two unlocks go the other way, from the envelope through
 * open_master_key into the slot of CryptoState. The note commands use the slot's key to wrap and
 * unwrap a data key, which in turn seals the text. The slot is reached through take_lock, and
 * has_key must be tested before key is called. The first failing step ends a command, so the order
 * of steps decides which message appears.
 */
#include "crypto/note_crypto.h"

#include <optional>
#include <utility>

#include "base/text.h"
#include "crypto/base64.h"
#include "crypto/key_envelope_store.h"
#include "crypto/key_sealing.h"
#include "crypto/messages.h"
#include "crypto/recovery_key.h"
#include "crypto/utf8_defect.h"

namespace cairn::crypto {
namespace {

constexpr std::size_t kMinPasswordChars = 8;

// The stored envelope, or the not-set-up text when there is none.
Result<MasterKeyEnvelope> configured_envelope(CryptoState& state) {
  // The result has two layers: the outer one is empty when reading failed, the inner one when no
  // envelope is stored.
  auto envelope = load_key_envelope(state.store());
  if (!envelope.has_value()) return envelope.error();
  if (!envelope->has_value()) return localized_error(kNotSetUpText);
  return std::move(**envelope);
}

Result<void> check_new_password(std::string_view password) {
  // Characters are counted, not bytes: "åååå" is 8 bytes of UTF-8 but 4 characters, so it is
  // refused.
  if (count_chars(password) < kMinPasswordChars) return localized_error(kPasswordTooShortText);
  return {};
}

// An opened key must be exactly 32 bytes; anything else is dropped (and wiped with its buffer).
Result<Key32> as_key(SecretBytes bytes) {
  // The size test comes first because taking 32 bytes from the front of a shorter buffer is
  // undefined.
  if (bytes.size() != kKeyBytes) return localized_error(kInternalKeyText);
  return Key32(bytes.bytes().first<kKeyBytes>());
}

// Opens the master key sealed in the two base64 texts, decoding the ciphertext before the nonce.
Result<Key32> open_master_key(const Key32& sealing_key, std::string_view ciphertext_text, std::string_view nonce_text) {
  auto ciphertext = decode_base64(ciphertext_text);
  if (!ciphertext.has_value()) return ciphertext.error();
  auto nonce = decode_base64(nonce_text);
  if (!nonce.has_value()) return nonce.error();
  // The associated data must be the same as in seal_under_password and crypto_setup, or an intact
  // key would not open.
  auto master = decrypt_bytes(sealing_key, *ciphertext, *nonce, master_key_data());
  if (!master.has_value()) return master.error();
  return as_key(std::move(master).value());
}

// The tail both unlocks share: the opened master key goes into the slot.
Result<void> put_in_slot(CryptoState& state, Key32 master) {
  // Taken after the key is opened, so the password derivation runs without the lock and a failed
  // unlock leaves the slot as it was.
  auto held = state.take_lock();
  if (!held.has_value()) return held.error();  // `master` is wiped on the way out
  held->put_key(std::move(master));
  return {};
}

// The password members of an envelope for `master` under a new salt.
struct PasswordSeal {
  std::string salt, ciphertext, nonce;
};

Result<PasswordSeal> seal_under_password(std::string_view password, const Key32& master) {
  const std::vector<unsigned char> salt = random_bytes(kSaltBytes);
  auto kek = derive_password_key(password, salt);
  if (!kek.has_value()) return kek.error();
  auto sealed = encrypt_bytes(*kek, master.bytes(), master_key_data());
  if (!sealed.has_value()) return sealed.error();
  // The order follows the declaration of PasswordSeal; all three are strings, so a swap would
  // still compile.
  return PasswordSeal{encode_base64(salt), encode_base64(sealed->bytes), encode_base64(sealed->nonce)};
}

}  // namespace

ordered_json serialize_crypto_status(const CryptoStatus& status) {
  ordered_json value = ordered_json::object();
  value["configured"] = status.configured;
  value["unlocked"] = status.unlocked;
  return value;
}

Result<CryptoStatus> crypto_status(CryptoState& state) {
  auto envelope = load_key_envelope(state.store());
  if (!envelope.has_value()) return envelope.error();
  auto held = state.take_lock();
  if (!held.has_value()) return held.error();
  return CryptoStatus{.configured = envelope->has_value(), .unlocked = held->has_key()};
}

Result<std::string> crypto_setup(CryptoState& state, std::string_view password) {
  auto existing = load_key_envelope(state.store());
  if (!existing.has_value()) return existing.error();
  // Replacing an envelope would lose the sealed master key that existing notes depend on, so setup
  // refuses.
  if (existing->has_value()) return localized_error(kAlreadySetUpText);
  if (auto checked = check_new_password(password); !checked.has_value()) return checked.error();

  Key32 master = generate_key_bytes();
  auto password_seal = seal_under_password(password, master);
  if (!password_seal.has_value()) return password_seal.error();
  // The recovery key seals directly, without salt or derivation, because it is already a generated
  // 32-byte key.
  const Key32 recovery = generate_key_bytes();
  auto recovery_seal = encrypt_bytes(recovery, master.bytes(), master_key_data());
  if (!recovery_seal.has_value()) return recovery_seal.error();
  const MasterKeyEnvelope envelope{
      .version = kFormatVersion,
      .password_salt = std::move(password_seal->salt),
      .password_ciphertext = std::move(password_seal->ciphertext),
      .password_nonce = std::move(password_seal->nonce),
      .recovery_ciphertext = encode_base64(recovery_seal->bytes),
      .recovery_nonce = encode_base64(recovery_seal->nonce),
  };
  // Stored before the slot is filled: otherwise a failed write would leave a usable key without an
  // envelope, and notes encrypted under it would be lost once the slot is cleared.
  if (auto stored = store_key_envelope(state.store(), envelope); !stored.has_value()) return stored.error();

  // The envelope is stored; a broken lock still fails the command, and the recovery key is not shown.
  auto held = state.take_lock();
  if (!held.has_value()) return held.error();
  held->put_key(std::move(master));
  // 32 bytes are 256 bits, so 52 symbols of five bits; in groups of five that is 11 groups and 10
  // hyphens, 62 characters.
  return format_recovery_key(recovery.bytes());
}

Result<void> crypto_unlock(CryptoState& state, std::string_view password) {
  auto envelope = configured_envelope(state);
  if (!envelope.has_value()) return envelope.error();
  auto salt = decode_base64(envelope->password_salt);
  if (!salt.has_value()) return salt.error();
  // No password is compared: a wrong one derives another key, which then fails to open the
  // ciphertext.
  auto kek = derive_password_key(password, *salt);
  if (!kek.has_value()) return kek.error();
  auto master = open_master_key(*kek, envelope->password_ciphertext, envelope->password_nonce);
  if (!master.has_value()) return master.error();
  return put_in_slot(state, std::move(master).value());
}

Result<void> crypto_unlock_with_recovery_key(CryptoState& state, std::string_view recovery_key) {
  auto envelope = configured_envelope(state);
  if (!envelope.has_value()) return envelope.error();
  std::string normalized = normalize_recovery_key_input(recovery_key);
  auto key = decode_recovery_key(normalized);
  // Wiped before the result is tested, so the copy of a refused key is wiped too.
  wipe_text(normalized);
  if (!key.has_value()) return key.error();
  auto master = open_master_key(*key, envelope->recovery_ciphertext, envelope->recovery_nonce);
  if (!master.has_value()) return master.error();
  return put_in_slot(state, std::move(master).value());
}

Result<void> crypto_lock(CryptoState& state) {
  auto held = state.take_lock();
  if (!held.has_value()) return held.error();
  // There is no test for a held key, so locking twice succeeds.
  held->clear_key();
  return {};
}

Result<void> crypto_change_password(CryptoState& state, std::string_view new_password) {
  if (auto checked = check_new_password(new_password); !checked.has_value()) return checked.error();
  auto envelope = configured_envelope(state);
  if (!envelope.has_value()) return envelope.error();
  auto held = state.take_lock();
  if (!held.has_value()) return held.error();
  if (!held->has_key()) return localized_error(kLockedChangePasswordText);
  // The master key itself stays the same, so the recovery members and the notes' wrapped data keys
  // remain valid. The stored envelope is untouched until the write at the end.
  auto seal = seal_under_password(new_password, held->key());
  if (!seal.has_value()) return seal.error();
  envelope->password_salt = std::move(seal->salt);
  envelope->password_ciphertext = std::move(seal->ciphertext);
  envelope->password_nonce = std::move(seal->nonce);
  return store_key_envelope(state.store(), *envelope);
}

Result<EncryptedPayload> crypto_encrypt_note(CryptoState& state, std::string_view note_id, std::string_view plaintext) {
  auto held = state.take_lock();
  if (!held.has_value()) return held.error();
  if (!held->has_key()) return localized_error(kLockedEncryptText);
  const Key32 dek = generate_key_bytes();
  // The note id is part of the associated data here and for the text below, so a payload copied to
  // a note with another id does not open.
  auto wrapped = encrypt_bytes(held->key(), dek.bytes(), data_key_data(note_id));
  if (!wrapped.has_value()) return wrapped.error();
  auto sealed = encrypt_bytes(dek, bytes_of(plaintext), note_text_data(note_id));
  if (!sealed.has_value()) return sealed.error();
  return EncryptedPayload{
      .version = kFormatVersion,
      .ciphertext = encode_base64(sealed->bytes),
      .nonce = encode_base64(sealed->nonce),
      .wrapped_dek = encode_base64(wrapped->bytes),
      .wrapped_dek_nonce = encode_base64(wrapped->nonce),
  };
}

Result<std::string> crypto_decrypt_note(CryptoState& state, std::string_view note_id, const EncryptedPayload& payload) {
  auto held = state.take_lock();
  if (!held.has_value()) return held.error();
  if (!held->has_key()) return localized_error(kLockedDecryptText);
  auto wrapped = decode_base64(payload.wrapped_dek);
  if (!wrapped.has_value()) return wrapped.error();
  auto wrapped_nonce = decode_base64(payload.wrapped_dek_nonce);
  if (!wrapped_nonce.has_value()) return wrapped_nonce.error();
  // The note id must be the one used when encrypting; a different one fails here, before the
  // note's own ciphertext is decoded.
  auto opened_dek = decrypt_bytes(held->key(), *wrapped, *wrapped_nonce, data_key_data(note_id));
  if (!opened_dek.has_value()) return opened_dek.error();
  auto dek = as_key(std::move(opened_dek).value());
  if (!dek.has_value()) return dek.error();
  auto ciphertext = decode_base64(payload.ciphertext);
  if (!ciphertext.has_value()) return ciphertext.error();
  auto nonce = decode_base64(payload.nonce);
  if (!nonce.has_value()) return nonce.error();
  auto text = decrypt_bytes(*dek, *ciphertext, *nonce, note_text_data(note_id));
  if (!text.has_value()) return text.error();
  // crypto_encrypt_note seals its text without checking it, so bytes that open correctly may still
  // be invalid UTF-8; the defect becomes the reason in the message.
  if (auto defect = utf8_defect(text->bytes()); defect.has_value()) {
    return localized_error(kInvalidPlaintextText, Error{*defect});
  }
  return std::string(reinterpret_cast<const char*>(text->data()), text->size());
}

}  // namespace cairn::crypto
