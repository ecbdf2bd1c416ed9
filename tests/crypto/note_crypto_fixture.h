/*
 * Gives each test its own empty in-memory store and a locked CryptoState that shares it, so no
 * state passes between tests. Tests plant an envelope straight into the store, call the commands
 * on state_, and read the envelope back past any keyring error. The payload helpers seal under the
 * master key inside kKnownEnvelope, so their output opens only after unlock_known or another
 * unlock of that envelope.
 */
#pragma once

// A CryptoState on an in-memory credential store, with helpers to plant envelopes and to make
// payloads under a known master key.

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <span>
#include <string>

#include "crypto/base64.h"
#include "crypto/key_envelope_store.h"
#include "crypto/key_sealing.h"
#include "crypto/note_crypto.h"
#include "crypto_fixtures.h"
#include "support/memory_credential_store.h"

namespace cairn::crypto {

class NoteCryptoTest : public ::testing::Test {
 protected:
  void put_envelope(std::string_view text) { store_->put(kEnvelopeService, kEnvelopeUser, text); }
  std::optional<std::string> stored_envelope() const { return store_->secret(kEnvelopeService, kEnvelopeUser); }

  CryptoStatus status() {
    auto status = crypto_status(state_);
    EXPECT_TRUE(status.has_value()) << status.error().message;
    // On a failure the test is already marked as failed; the default value just avoids reading a
    // result that isn't there.
    return status.has_value() ? *status : CryptoStatus{};
  }

  // Unlocks the known envelope with its recovery key: no key derivation needed.
  void unlock_known() {
    put_envelope(kKnownEnvelope);
    auto unlocked = crypto_unlock_with_recovery_key(state_, kKnownRecoveryKey);
    // A failed ASSERT leaves only this helper, and the calling test carries on with an empty slot.
    ASSERT_TRUE(unlocked.has_value()) << unlocked.error().message;
  }

  static EncryptedPayload known_payload() {
    return EncryptedPayload{.version = 1,
                            .ciphertext = std::string(kKnownPayloadCiphertext),
                            .nonce = std::string(kKnownPayloadNonce),
                            .wrapped_dek = std::string(kKnownPayloadWrappedDek),
                            .wrapped_dek_nonce = std::string(kKnownPayloadWrappedDekNonce)};
  }

  // A payload for `note_id` under the known master key (11×32), with a data key of any length.
  static EncryptedPayload payload_under_known_master(std::string_view note_id, std::span<const unsigned char> dek,
                                                     std::span<const unsigned char> text) {
    auto wrapped = encrypt_bytes(key_of(0x11), dek, data_key_data(note_id));
    // A Key32 takes exactly 32 bytes. With another length the text is sealed under 0x22 instead,
    // which doesn't matter to a reader that stops at the wrapped key.
    const Key32 text_key = dek.size() == kKeyBytes ? Key32(dek.first<kKeyBytes>()) : key_of(0x22);
    auto sealed = encrypt_bytes(text_key, text, note_text_data(note_id));
    EXPECT_TRUE(wrapped.has_value() && sealed.has_value());
    return EncryptedPayload{.version = 1,
                            .ciphertext = encode_base64(sealed->bytes),
                            .nonce = encode_base64(sealed->nonce),
                            .wrapped_dek = encode_base64(wrapped->bytes),
                            .wrapped_dek_nonce = encode_base64(wrapped->nonce)};
  }

  static std::string text_or_error(const Result<std::string>& result) {
    // The prefix keeps a failure from being mistaken for a decrypted text.
    return result.has_value() ? *result : "error: " + result.error().message;
  }

  template <class T>
  static std::string error_of(const Result<T>& result) {
    return result.has_value() ? std::string("(no error)") : result.error().message;
  }

  std::shared_ptr<cairn::testing::MemoryCredentialStore> store_ =
      std::make_shared<cairn::testing::MemoryCredentialStore>();
  // Must stay below store_: members are initialised in the order they are declared, and this one
  // takes the pointer.
  CryptoState state_{store_};
};

}  // namespace cairn::crypto
