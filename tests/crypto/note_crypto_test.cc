// Note encryption's main roads on an in-memory credential store: a fresh profile, set-up, locking,
// both unlocks, the password change and notes sealed to their ids.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "crypto/records.h"
#include "note_crypto_fixture.h"

namespace cairn::crypto {
namespace {

// Follows the commands through normal use and checks what a caller can see: the status, the stored
// envelope and the opened texts. A set-up or an unlock puts the master key into the slot of
// state_, the note commands use it from there, and crypto_lock takes it away. Each payload carries
// its own data key, wrapped under the master key, so a password change can rewrap the master key
// and leave old payloads readable. The last test runs these commands from several threads on one
// state.
constexpr std::string_view kDamaged = "Wrong password, or the data is damaged.";
constexpr std::string_view kLockedOpen = "Locked — unlock before you open an encrypted note.";
const std::string kDanishNote = "Kære dagbog: i dag spiste vi æblegrød på Ærø — og så regnede det. Ω 😀";

TEST_F(NoteCryptoTest, AFreshProfileIsNotConfiguredAndLocked) {
  const CryptoStatus fresh = status();
  EXPECT_FALSE(fresh.configured);
  EXPECT_FALSE(fresh.unlocked);
  EXPECT_EQ(serialize_crypto_status(fresh).dump(), R"({"configured":false,"unlocked":false})");
  EXPECT_EQ(error_of(crypto_unlock(state_, "whatever")), "Encryption isn't set up yet.");
  // "O" isn't a valid key symbol, but the missing envelope is reported first.
  EXPECT_EQ(error_of(crypto_unlock_with_recovery_key(state_, "O")), "Encryption isn't set up yet.");
  EXPECT_EQ(error_of(crypto_change_password(state_, "long enough")), "Encryption isn't set up yet.");
  // The note commands look only at the slot: locked, not "not set up".
  EXPECT_EQ(error_of(crypto_encrypt_note(state_, "n1", "hej")), "Locked — unlock before you encrypt a note.");
  EXPECT_EQ(error_of(crypto_decrypt_note(state_, "n1", known_payload())), kLockedOpen);
  EXPECT_TRUE(crypto_lock(state_).has_value());
  // Locking an empty slot is a success too, so callers need not check the status before they lock.
  EXPECT_TRUE(crypto_lock(state_).has_value());
  EXPECT_FALSE(stored_envelope().has_value());
}

TEST_F(NoteCryptoTest, TheKnownRecordsOpen) {
  put_envelope(kKnownEnvelope);
  EXPECT_EQ(serialize_crypto_status(status()).dump(), R"({"configured":true,"unlocked":false})");
  ASSERT_TRUE(crypto_unlock(state_, kKnownPassword).has_value());
  EXPECT_EQ(serialize_crypto_status(status()).dump(), R"({"configured":true,"unlocked":true})");
  auto text = crypto_decrypt_note(state_, "n1", known_payload());
  ASSERT_TRUE(text.has_value()) << text.error().message;
  EXPECT_EQ(*text, "hej");
  // The payload is bound to its note id; its version is carried, never consulted.
  EXPECT_EQ(error_of(crypto_decrypt_note(state_, "n2", known_payload())), kDamaged);
  EncryptedPayload version9 = known_payload();
  version9.version = 9;
  EXPECT_EQ(text_or_error(crypto_decrypt_note(state_, "n1", version9)), "hej");

  ASSERT_TRUE(crypto_lock(state_).has_value());
  EXPECT_EQ(error_of(crypto_decrypt_note(state_, "n1", known_payload())), kLockedOpen);
  // The typed key may be in lower case, with blanks and dashes in other places than in the printed
  // form. Five runs of ten symbols and a final two give the 52 that count.
  ASSERT_TRUE(
      crypto_unlock_with_recovery_key(state_, "ananananan ananananan-ananananan ananananan ananananan ag").has_value());
  EXPECT_EQ(text_or_error(crypto_decrypt_note(state_, "n1", known_payload())), "hej");
  // Neither way of unlocking rewrites the envelope.
  EXPECT_EQ(stored_envelope(), kKnownEnvelope);
}

TEST_F(NoteCryptoTest, AWrongPasswordOfAnyLengthLeavesTheVaultLocked) {
  put_envelope(kKnownEnvelope);
  // Three characters, yet the answer isn't the text about length: the minimum of eight applies to
  // choosing a password, not to unlocking with one.
  EXPECT_EQ(error_of(crypto_unlock(state_, "abc")), kDamaged);
  EXPECT_FALSE(status().unlocked);
}

TEST_F(NoteCryptoTest, RecoveryKeysThatDoNotFitAreRefusedWithTheirOwnText) {
  put_envelope(kKnownEnvelope);
  // The first 51 symbols of kKnownRecoveryKey; adding "G" would complete it.
  const std::string key51 = "ANANANANANANANANANANANANANANANANANANANANANANANANANA";
  struct Case {
    const char* name;
    std::string typed;
    std::string message;
  };
  // The first four rows have the right length, so only their last symbol is at fault, and
  // look-alikes such as O are not read as digits. The row ending in "G0" contains the whole
  // genuine key plus one symbol, which must be refused and not ignored.
  const Case cases[] = {
      {"I", key51 + "I", "Invalid character in the recovery key."},
      {"L", key51 + "L", "Invalid character in the recovery key."},
      {"O", key51 + "O", "Invalid character in the recovery key."},
      {"U", key51 + "U", "Invalid character in the recovery key."},
      {"one symbol too few", key51, "Invalid recovery key (wrong length)."},
      {"one symbol too many", key51 + "G0", "Invalid recovery key (wrong length)."},
      {"well-formed but another key", "00000-00000-00000-00000-00000-00000-00000-00000-00000-00000-00",
       std::string(kDamaged)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(error_of(crypto_unlock_with_recovery_key(state_, c.typed)), c.message);
    EXPECT_FALSE(status().unlocked);
  }
}

TEST_F(NoteCryptoTest, SetUpEncryptLockRecoverAndChangeThePassword) {
  auto recovery = crypto_setup(state_, "første kodeord");
  ASSERT_TRUE(recovery.has_value()) << recovery.error().message;
  // 32 key bytes are 256 bits, and 52 symbols of 5 bits hold 260. The last symbol therefore
  // carries one key bit and four zero bits, so its value is 0 or 16, written "0" or "G".
  EXPECT_THAT(*recovery, ::testing::MatchesRegex("([0-9A-HJKMNP-TV-Z]{5}-){10}[0-9A-HJKMNP-TV-Z][0G]"));
  EXPECT_EQ(serialize_crypto_status(status()).dump(), R"({"configured":true,"unlocked":true})");
  const auto envelope = parse_master_key_envelope(stored_envelope().value_or(""));
  ASSERT_TRUE(envelope.has_value()) << envelope.error().message;
  // The size is fixed because each member is: a 16-byte salt gives 24 base64 symbols, a sealed key
  // of 32 + 16 bytes gives 64, and a 24-byte nonce gives 32.
  EXPECT_EQ(stored_envelope()->size(), 338u);
  EXPECT_EQ(error_of(crypto_setup(state_, "abc")), "Encryption is already set up. Use \"Change password\" instead.");

  auto payload = crypto_encrypt_note(state_, "note-1", kDanishNote);
  ASSERT_TRUE(payload.has_value()) << payload.error().message;
  auto again = crypto_encrypt_note(state_, "note-1", kDanishNote);
  ASSERT_TRUE(again.has_value());
  // The same id and text give different payloads, as each sealing draws fresh random bytes.
  EXPECT_NE(serialize_encrypted_payload(*payload), serialize_encrypted_payload(*again));
  EXPECT_EQ(text_or_error(crypto_decrypt_note(state_, "note-1", *payload)), kDanishNote);
  EXPECT_EQ(error_of(crypto_decrypt_note(state_, "note-2", *payload)), kDamaged);
  // A data key taken from another note does not open this note's text.
  EncryptedPayload mixed = *payload;
  // The second payload has the same note id and master key, so its wrapped key opens without
  // error. The failure comes one step later, because that data key didn't seal this text.
  mixed.wrapped_dek = again->wrapped_dek;
  mixed.wrapped_dek_nonce = again->wrapped_dek_nonce;
  EXPECT_EQ(error_of(crypto_decrypt_note(state_, "note-1", mixed)), kDamaged);

  // Locked away, then back with the recovery key as a person might type it.
  ASSERT_TRUE(crypto_lock(state_).has_value());
  EXPECT_EQ(serialize_crypto_status(status()).dump(), R"({"configured":true,"unlocked":false})");
  std::string typed;
  // Turns each dash into a dash with blanks around it and each letter into lower case.
  for (const char c : *recovery) typed += c == '-' ? std::string(" - ") : std::string(1, char(std::tolower(c)));
  ASSERT_TRUE(crypto_unlock_with_recovery_key(state_, typed).has_value()) << typed;
  EXPECT_EQ(text_or_error(crypto_decrypt_note(state_, "note-1", *payload)), kDanishNote);

  // A new password: the recovery members stay as they were, and old payloads still open.
  ASSERT_TRUE(crypto_change_password(state_, "andet kodeord").has_value());
  const auto changed = parse_master_key_envelope(stored_envelope().value_or(""));
  ASSERT_TRUE(changed.has_value());
  // The master key stays the same and is only wrapped again under the new password. The recovery
  // members must be copied over unchanged, or the recovery key shown at set-up would stop working.
  EXPECT_EQ(changed->recovery_ciphertext, envelope->recovery_ciphertext);
  EXPECT_EQ(changed->recovery_nonce, envelope->recovery_nonce);
  EXPECT_NE(changed->password_salt, envelope->password_salt);
  ASSERT_TRUE(crypto_lock(state_).has_value());
  // The old password has to fail now, which shows that the old wrapping was replaced and not kept
  // beside the new one.
  EXPECT_EQ(error_of(crypto_unlock(state_, "første kodeord")), kDamaged);
  ASSERT_TRUE(crypto_unlock(state_, "andet kodeord").has_value());
  EXPECT_EQ(text_or_error(crypto_decrypt_note(state_, "note-1", *payload)), kDanishNote);
  ASSERT_TRUE(crypto_lock(state_).has_value());
  ASSERT_TRUE(crypto_unlock_with_recovery_key(state_, *recovery).has_value());
  EXPECT_EQ(text_or_error(crypto_decrypt_note(state_, "note-1", *payload)), kDanishNote);
}

TEST_F(NoteCryptoTest, TheEmptyTextAndAnyNoteIdSeal) {
  unlock_known();
  auto empty = crypto_encrypt_note(state_, "", "");
  ASSERT_TRUE(empty.has_value());
  // An empty text seals to the 16-byte tag alone, and 16 bytes take 24 base64 symbols.
  EXPECT_EQ(empty->ciphertext.size(), 24u);
  EXPECT_EQ(serialize_encrypted_payload(*empty).size(), 229u);
  EXPECT_EQ(text_or_error(crypto_decrypt_note(state_, "", *empty)), "");
  // A blank and an empty id are different notes, so ids must not be trimmed before sealing.
  EXPECT_EQ(error_of(crypto_decrypt_note(state_, " ", *empty)), kDamaged);

  // Slashes, quotes and non-ASCII letters are fine, since the id goes into the associated data as
  // it stands.
  const std::string odd_id = "../ikke et id \"med\" æøå";
  auto odd = crypto_encrypt_note(state_, odd_id, "tekst");
  ASSERT_TRUE(odd.has_value());
  EXPECT_EQ(text_or_error(crypto_decrypt_note(state_, odd_id, *odd)), "tekst");
}

TEST_F(NoteCryptoTest, KeepsOneConsistentSlotUnderConcurrentCommands) {
  unlock_known();
  auto payload = crypto_encrypt_note(state_, "n1", "hej");
  ASSERT_TRUE(payload.has_value());
  std::vector<std::thread> threads;
  // One entry per thread, made before the threads start. Each thread writes only its own entry and
  // the vector doesn't grow, so no lock is needed.
  std::vector<std::string> unexpected(8);
  for (int t = 0; t < 8; ++t) {
    // t is captured by value, because the loop changes it while the threads run.
    threads.emplace_back([&, t] {
      for (int round = 0; round < 50; ++round) {
        // Only thread 0 empties and refills the slot, in rounds 0, 5, 10 and so on up to 45, ten
        // times in all.
        if (t == 0 && round % 5 == 0) {
          (void)crypto_lock(state_);
          (void)crypto_unlock_with_recovery_key(state_, kKnownRecoveryKey);
        }
        auto text = crypto_decrypt_note(state_, "n1", *payload);
        // Between the lock and the unlock a reader may find the slot empty, so the locked text is
        // accepted beside "hej". Another error, such as damaged data, would mean that a command
        // had used a half-replaced key.
        if (!(text.has_value() ? *text == "hej" : text.error().message == kLockedOpen)) {
          unexpected[t] = text.has_value() ? *text : text.error().message;
        }
        auto sealed = crypto_encrypt_note(state_, "n1", "hej");
        if (!sealed.has_value() && sealed.error().message != "Locked — unlock before you encrypt a note.") {
          unexpected[t] = sealed.error().message;
        }
      }
    });
  }
  // The entries may be read only after all the threads have ended.
  for (auto& thread : threads) thread.join();
  for (const auto& text : unexpected) EXPECT_EQ(text, "");
}

}  // namespace
}  // namespace cairn::crypto
