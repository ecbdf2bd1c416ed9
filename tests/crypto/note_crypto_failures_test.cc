// Note encryption's failures: which check wins, what an unreadable credential store or a damaged
// record gives, and that nothing is changed on the way.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "crypto/records.h"
#include "note_crypto_fixture.h"

namespace cairn::crypto {
namespace {

// Drives the note commands into their errors and compares the exact texts, since the text shows
// which check was reached first. Most tests plant an envelope, often with one member broken, run a
// command on state_ and then look at the store to see that it still holds what was planted. Two
// locks are at play: store_->lock() makes the keyring refuse access, while crypto_lock empties the
// key slot inside state_. Inputs with several faults at once pin down the order in which members
// are decoded.
constexpr std::string_view kDamaged = "Wrong password, or the data is damaged.";
constexpr std::string_view kPoisoned = "Internal error (lock poisoned).";
constexpr std::string_view kTooShort = "The password must be at least 8 characters.";
constexpr std::string_view kLockedItem = "The keyring item is locked";

// Gives the known envelope with one member replaced, without checking the new value, so broken
// base64 can be planted. A key that matches none of the five names leaves the envelope unchanged.
std::string envelope_with(std::string_view key, std::string_view value) {
  auto envelope = parse_master_key_envelope(kKnownEnvelope).value();
  if (key == "password_salt") envelope.password_salt = value;
  if (key == "password_ciphertext") envelope.password_ciphertext = value;
  if (key == "password_nonce") envelope.password_nonce = value;
  if (key == "recovery_ciphertext") envelope.recovery_ciphertext = value;
  if (key == "recovery_nonce") envelope.recovery_nonce = value;
  return serialize_master_key_envelope(envelope);
}

TEST_F(NoteCryptoTest, PasswordsAreCountedInCharactersAndNeverTrimmed) {
  EXPECT_EQ(error_of(crypto_setup(state_, "1234567")), kTooShort);
  // Counting bytes would let this one through.
  EXPECT_EQ(error_of(crypto_setup(state_, "ææææ")), kTooShort);  // 8 bytes, 4 characters
  EXPECT_EQ(error_of(crypto_setup(state_, "   \t   ")), kTooShort);
  EXPECT_EQ(store_->writes(), 0);
  // The length comes before the store is read and before the slot is looked at.
  store_->lock();
  // With the keyring locked, a read would have given kLockedItem; the length text shows that no
  // read came first.
  EXPECT_EQ(error_of(crypto_change_password(state_, "kort")), kTooShort);
  // Clears the read error that lock() set, so the envelope planted next can be found.
  store_->fail_reads(std::nullopt);
  put_envelope(kKnownEnvelope);
  EXPECT_EQ(error_of(crypto_change_password(state_, "ææææ")), kTooShort);
  // "lang nok" is exactly 8 characters, the shortest length allowed, so this call gets past the
  // length check and stops at the empty slot.
  EXPECT_EQ(error_of(crypto_change_password(state_, "lang nok")), "Locked — unlock before you change the password.");
}

TEST_F(NoteCryptoTest, ALockedKeyringIsAnErrorAndNeverOverwritten) {
  put_envelope(kKnownEnvelope);
  store_->lock();
  // An unreadable store must not be reported as configured = false, which would invite a new
  // set-up.
  EXPECT_EQ(error_of(crypto_status(state_)), kLockedItem);
  // If set-up took the refusal for "no envelope", it would write a new master key over the old
  // one, and the notes sealed under the old key could no longer be opened.
  EXPECT_EQ(error_of(crypto_setup(state_, "et nyt kodeord")), kLockedItem);
  EXPECT_EQ(error_of(crypto_unlock(state_, kKnownPassword)), kLockedItem);
  EXPECT_EQ(error_of(crypto_unlock_with_recovery_key(state_, kKnownRecoveryKey)), kLockedItem);
  EXPECT_EQ(error_of(crypto_change_password(state_, "et nyt kodeord")), kLockedItem);
  EXPECT_EQ(store_->writes(), 0);
  EXPECT_EQ(stored_envelope(), kKnownEnvelope);
  // The lock and the note commands never read the store.
  EXPECT_TRUE(crypto_lock(state_).has_value());
  // The slot is empty because no unlock succeeded, so the text is about the slot and not about the
  // keyring.
  EXPECT_EQ(error_of(crypto_encrypt_note(state_, "n1", "x")), "Locked — unlock before you encrypt a note.");
}

TEST_F(NoteCryptoTest, NotesStillSealWhileTheKeyringIsLocked) {
  unlock_known();
  // The keyring is locked only after the unlock. From then on the master key comes from the slot
  // in state_, so sealing and opening don't need the store.
  store_->lock();
  auto payload = crypto_encrypt_note(state_, "n1", "hej");
  ASSERT_TRUE(payload.has_value()) << payload.error().message;
  EXPECT_EQ(text_or_error(crypto_decrypt_note(state_, "n1", *payload)), "hej");
}

TEST_F(NoteCryptoTest, AFailedEnvelopeWriteLeavesNothingBehind) {
  store_->fail_writes("Cannot create an item in a locked collection");
  EXPECT_EQ(error_of(crypto_setup(state_, "et godt kodeord")), "Cannot create an item in a locked collection");
  store_->fail_writes(std::nullopt);
  EXPECT_FALSE(stored_envelope().has_value());
  // Set-up may fill the slot only after the envelope is written. Otherwise notes could be sealed
  // under a master key that no stored envelope can bring back after the next lock.
  const CryptoStatus after = status();
  EXPECT_FALSE(after.configured);
  EXPECT_FALSE(after.unlocked);
}

TEST_F(NoteCryptoTest, ADamagedEnvelopeFailsEveryReaderAndStays) {
  std::string without_recovery_nonce(kKnownEnvelope);
  // Erases from the comma before the member to the end of the text. That takes the closing brace
  // too, which is why one is added back.
  without_recovery_nonce.erase(without_recovery_nonce.find(R"(,"recovery_nonce")"));
  without_recovery_nonce += "}";
  // The parser notices the missing member at the closing brace, the last character of the single
  // line, so the column equals the length of the text.
  const std::string missing =
      "missing field `recovery_nonce` at line 1 column " + std::to_string(without_recovery_nonce.size());
  put_envelope(without_recovery_nonce);
  EXPECT_EQ(error_of(crypto_status(state_)), missing);
  EXPECT_EQ(error_of(crypto_setup(state_, "et nyt kodeord")), missing);
  EXPECT_EQ(error_of(crypto_unlock(state_, kKnownPassword)), missing);
  EXPECT_EQ(error_of(crypto_unlock_with_recovery_key(state_, kKnownRecoveryKey)), missing);
  EXPECT_EQ(error_of(crypto_change_password(state_, "et nyt kodeord")), missing);
  EXPECT_TRUE(crypto_lock(state_).has_value());
  EXPECT_EQ(stored_envelope(), without_recovery_nonce);

  put_envelope("not json");
  // MatchesRegex has to match the whole message. The middle is left open, so only the start and
  // the position at the end are fixed.
  EXPECT_THAT(error_of(crypto_status(state_)), ::testing::MatchesRegex("syntax error.* at line 1 column [0-9]+"));
  EXPECT_THAT(error_of(crypto_setup(state_, "et nyt kodeord")), ::testing::StartsWith("syntax error"));
  EXPECT_EQ(stored_envelope(), "not json");
  // writes() counts what the commands store, not what put_envelope plants, so it is still 0 after
  // two plantings.
  EXPECT_EQ(store_->writes(), 0);
}

TEST_F(NoteCryptoTest, UnlockDecodesTheEnvelopeInItsOrder) {
  struct Case {
    const char* name;
    std::string envelope;
    std::string message;
  };
  // Symbol 33 is the character code of '!'. The second salt is valid base64, but its ten symbols
  // before the padding hold only seven bytes, one under the minimum, so the error comes from the
  // derivation.
  const Case cases[] = {
      {"salt before everything", envelope_with("password_salt", "!!!!"),
       "Invalid base64 data: Invalid symbol 33, offset 0."},
      {"derivation before the ciphertext", envelope_with("password_salt", "AAAAAAAAAA=="),
       "Key derivation failed: salt is too short"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    put_envelope(c.envelope);
    EXPECT_EQ(error_of(crypto_unlock(state_, kKnownPassword)), c.message);
  }
  // With a good salt, the ciphertext is decoded before the nonce.
  auto envelope = parse_master_key_envelope(envelope_with("password_ciphertext", "#")).value();
  envelope.password_nonce = "%";
  put_envelope(serialize_master_key_envelope(envelope));
  EXPECT_EQ(error_of(crypto_unlock(state_, kKnownPassword)), "Invalid base64 data: Invalid symbol 35, offset 0.");
}

TEST_F(NoteCryptoTest, RecoveryReadsOnlyTheRecoveryMembers) {
  // The broken salt would stop a password unlock, yet recovery must succeed: it is the way in when
  // the password side can't be used.
  put_envelope(envelope_with("password_salt", "!!!!"));
  EXPECT_TRUE(crypto_unlock_with_recovery_key(state_, kKnownRecoveryKey).has_value());

  auto envelope = parse_master_key_envelope(envelope_with("recovery_ciphertext", "#")).value();
  envelope.recovery_nonce = "%";
  put_envelope(serialize_master_key_envelope(envelope));
  EXPECT_EQ(error_of(crypto_unlock_with_recovery_key(state_, kKnownRecoveryKey)),
            "Invalid base64 data: Invalid symbol 35, offset 0.");
  // The key text is read before the ciphertext, and a missing envelope before the key text.
  EXPECT_EQ(error_of(crypto_unlock_with_recovery_key(state_, "O")), "Invalid character in the recovery key.");
  store_->remove(kEnvelopeService, kEnvelopeUser).value();
  EXPECT_EQ(error_of(crypto_unlock_with_recovery_key(state_, "O")), "Encryption isn't set up yet.");
}

TEST_F(NoteCryptoTest, AnOpenedKeyOfTheWrongLengthIsAnInternalKeyError) {
  // Seals 31 bytes under 0x55, the recovery key of the known envelope. The seal is therefore
  // genuine and opens; only the length of what comes out is wrong.
  auto short_master = encrypt_bytes(key_of(0x55), repeated(0x11, 31), master_key_data());
  ASSERT_TRUE(short_master.has_value());
  auto envelope = parse_master_key_envelope(kKnownEnvelope).value();
  envelope.recovery_ciphertext = encode_base64(short_master->bytes);
  envelope.recovery_nonce = encode_base64(short_master->nonce);
  put_envelope(serialize_master_key_envelope(envelope));
  EXPECT_EQ(error_of(crypto_unlock_with_recovery_key(state_, kKnownRecoveryKey)), "Internal key error.");
  EXPECT_FALSE(status().unlocked);

  // Plants the good envelope again and fills the slot. The same length check is then tried one
  // level down, on a data key of 31 bytes.
  unlock_known();
  const auto payload = payload_under_known_master("n1", repeated(0x22, 31), repeated('a', 3));
  EXPECT_EQ(error_of(crypto_decrypt_note(state_, "n1", payload)), "Internal key error.");
}

TEST_F(NoteCryptoTest, ADecryptedTextMustBeUtf8) {
  unlock_known();
  // 0xC3 starts a two-byte character, but the text ends there. The index in the message is the
  // number of valid bytes before the fault, here 2.
  const std::string cut = "ok\xc3";
  // Written as two literals because a hex escape takes as many hex digits as follow: "\xffb" would
  // be read as one oversized escape.
  const std::string stray =
      "a\xff"
      "b";
  const auto cut_payload =
      payload_under_known_master("n1", repeated(0x22, 32), std::vector<unsigned char>(cut.begin(), cut.end()));
  const auto stray_payload =
      payload_under_known_master("n1", repeated(0x22, 32), std::vector<unsigned char>(stray.begin(), stray.end()));
  EXPECT_EQ(error_of(crypto_decrypt_note(state_, "n1", cut_payload)),
            "Decrypted content wasn't valid text: incomplete utf-8 byte sequence from index 2");
  EXPECT_EQ(error_of(crypto_decrypt_note(state_, "n1", stray_payload)),
            "Decrypted content wasn't valid text: invalid utf-8 sequence of 1 bytes from index 1");
}

TEST_F(NoteCryptoTest, DecryptDecodesThePayloadInItsOrder) {
  unlock_known();
  const EncryptedPayload good = known_payload();
  // An empty argument keeps the good member, so each row below names only what it breaks.
  const auto with = [&good](std::string ciphertext, std::string nonce, std::string dek, std::string dek_nonce) {
    EncryptedPayload payload = good;
    if (!ciphertext.empty()) payload.ciphertext = ciphertext;
    if (!nonce.empty()) payload.nonce = nonce;
    if (!dek.empty()) payload.wrapped_dek = dek;
    if (!dek_nonce.empty()) payload.wrapped_dek_nonce = dek_nonce;
    return payload;
  };
  // The known key nonce is 24 bytes of 0x77 and the known text nonce 24 bytes of 0x88. These are
  // the same bytes, one short and one over, so only the length can cause the failure.
  const std::string nonce23 = encode_base64(repeated(0x77, 23));
  const std::string nonce25 = encode_base64(repeated(0x88, 25));
  struct Case {
    const char* name;
    EncryptedPayload payload;
    std::string message;
  };
  // The first four rows go from four broken members to one, each row mending the member that the
  // row before it reported. The codes 33, 35, 36 and 37 are '!', '#', '$' and '%', which gives the
  // order wrapped key, its nonce, ciphertext, nonce.
  const Case cases[] = {
      {"the wrapped key first", with("$", "%", "!", "#"), "Invalid base64 data: Invalid symbol 33, offset 0."},
      {"then its nonce", with("$", "%", "", "#"), "Invalid base64 data: Invalid symbol 35, offset 0."},
      {"then the ciphertext", with("$", "%", "", ""), "Invalid base64 data: Invalid symbol 36, offset 0."},
      {"then the nonce", with("", "%", "", ""), "Invalid base64 data: Invalid symbol 37, offset 0."},
      {"a key nonce of 23 bytes", with("", "", "", nonce23), std::string(kDamaged)},
      {"a text nonce of 25 bytes", with("", nonce25, "", ""), std::string(kDamaged)},
      {"a ciphertext shorter than the tag", with(encode_base64(repeated(1, 15)), "", "", ""), std::string(kDamaged)},
      {"a padding error in the ciphertext", with("ljtIbdFndye6fYL1X7zswm06Pg=", "", "", ""),
       "Invalid base64 data: Invalid padding"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(error_of(crypto_decrypt_note(state_, "n1", c.payload)), c.message);
  }
}

TEST_F(NoteCryptoTest, AnAbnormalEndUnderTheLockBreaksItForGood) {
  // The slot must be filled, or the password change would stop at its locked error before it
  // reaches the write that throws.
  unlock_known();
  store_->throw_on_write(true);
  EXPECT_ANY_THROW((void)crypto_change_password(state_, "et nyt kodeord"));
  // The store works again from here, so the errors below come from the broken lock in state_ and
  // not from the store.
  store_->throw_on_write(false);
  EXPECT_EQ(error_of(crypto_lock(state_)), kPoisoned);
  EXPECT_EQ(error_of(crypto_status(state_)), kPoisoned);
  EXPECT_EQ(error_of(crypto_encrypt_note(state_, "n1", "x")), kPoisoned);
  EXPECT_EQ(error_of(crypto_decrypt_note(state_, "n1", known_payload())), kPoisoned);
  EXPECT_EQ(error_of(crypto_unlock_with_recovery_key(state_, kKnownRecoveryKey)), kPoisoned);
  // The store is read before the lock: its failure is still reported as such.
  store_->lock();
  EXPECT_EQ(error_of(crypto_status(state_)), kLockedItem);
  // Set-up has to read and then write, so both errors left by lock() are cleared.
  store_->fail_reads(std::nullopt);
  store_->fail_writes(std::nullopt);
  // A set-up stores its envelope before it reaches the broken lock, and shows no recovery key.
  store_->remove(kEnvelopeService, kEnvelopeUser).value();
  EXPECT_EQ(error_of(crypto_setup(state_, "et nyt kodeord")), kPoisoned);
  EXPECT_TRUE(stored_envelope().has_value());
  const LanguageScope danish("da");
  EXPECT_EQ(error_of(crypto_lock(state_)), "Intern fejl (lock poisoned).");
}

TEST_F(NoteCryptoTest, SpeaksDanishWhenAsked) {
  const LanguageScope danish("da");
  EXPECT_EQ(error_of(crypto_unlock(state_, "x")), "Kryptering er ikke sat op endnu.");
  EXPECT_EQ(error_of(crypto_encrypt_note(state_, "n1", "x")), "Låst — lås op før du krypterer en note.");
  EXPECT_EQ(error_of(crypto_decrypt_note(state_, "n1", known_payload())),
            "Låst — lås op før du åbner en krypteret note.");
  EXPECT_EQ(error_of(crypto_setup(state_, "ææææ")), "Adgangskoden skal være mindst 8 tegn.");
  put_envelope(kKnownEnvelope);
  // An existing envelope wins over a password that is too short. In a password change the order is
  // the other way round: the length comes first.
  EXPECT_EQ(error_of(crypto_setup(state_, "x")), "Kryptering er allerede sat op. Brug \"skift adgangskode\" i stedet.");
  EXPECT_EQ(error_of(crypto_change_password(state_, "lang nok")), "Låst — lås op før du skifter adgangskode.");
  EXPECT_EQ(error_of(crypto_unlock_with_recovery_key(state_, "00000000000000000000000000000000000000000000000000000")),
            "Ugyldig recovery-nøgle (forkert længde).");
  // 52 symbols is the full length of a key, so this text is accepted as one and fails only when it
  // is used to open the envelope.
  EXPECT_EQ(error_of(crypto_unlock_with_recovery_key(state_, std::string(52, '0'))),
            "Forkert adgangskode, eller dataene er beskadiget.");
  unlock_known();
  EXPECT_EQ(error_of(crypto_decrypt_note(state_, "n2", known_payload())),
            "Forkert adgangskode, eller dataene er beskadiget.");
  // The seal is genuine, so the failure comes from the UTF-8 check after both opens. The lone 0xFF
  // is invalid at index 0.
  const auto payload = payload_under_known_master("n1", repeated(0x22, 32), repeated(0xff, 1));
  EXPECT_EQ(error_of(crypto_decrypt_note(state_, "n1", payload)),
            "Dekrypteret indhold var ikke gyldig tekst: invalid utf-8 sequence of 1 bytes from index 0");
  EncryptedPayload bad = known_payload();
  bad.ciphertext = "AAA";
  EXPECT_EQ(error_of(crypto_decrypt_note(state_, "n1", bad)), "Ugyldig base64-data: Invalid padding");
}

}  // namespace
}  // namespace cairn::crypto
