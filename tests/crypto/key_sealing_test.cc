// Key derivation and sealing: known Argon2id outputs, libsodium as a second implementation, and the
// one damaged-data text for every way an open can fail.

#include "crypto/key_sealing.h"

#include <gtest/gtest.h>
#include <sodium.h>

#include <string>
#include <vector>

#include "crypto_fixtures.h"

namespace cairn::crypto {
namespace {

// Checks key derivation and sealing directly on bytes, with no credential store in between.
// Derivation is compared first with fixed outputs, then with libsodium's own crypto_pwhash on a
// random salt. The sealing tests pass the same key, nonce and associated data to encrypt_bytes and
// decrypt_bytes, and then change one input at a time. Each such change must give the text in
// kDamaged, so a caller can't tell a wrong key from damaged bytes.
constexpr std::string_view kDamaged = "Wrong password, or the data is damaged.";

std::vector<unsigned char> key_vector(const Key32& key) { return {key.bytes().begin(), key.bytes().end()}; }
std::vector<unsigned char> plain_vector(const SecretBytes& bytes) {
  return {bytes.bytes().begin(), bytes.bytes().end()};
}

TEST(DerivePasswordKey, GivesTheKnownKeys) {
  struct Case {
    const char* name;
    std::string password;
    std::vector<unsigned char> salt;
    std::string key_hex;
  };
  // The salts are 8 and 16 bytes long, and an empty password is accepted like the others. The last
  // row uses the password and salt of kKnownEnvelope, whose password_salt decodes to sixteen bytes
  // of 0x33, so a failure here also explains a failing unlock of that envelope.
  const Case cases[] = {
      {"16-byte salt", "password", hex_bytes("009e604a6e419cd6a010ed980eea3d8a"),
       "39903a34cd393876436e671cd690dfe8ab9ce7b13459a7e04ec0e4f0694ddb0d"},
      {"8-byte salt", "password", hex_bytes("0001020304050607"),
       "523d57722b4833182e52bf73d45d7bba58391c53846915ef04d8e05f8ec2a365"},
      {"empty password", "", hex_bytes("009e604a6e419cd6a010ed980eea3d8a"),
       "31548c3f7ac123313b17ce8558728d7a646713a864818d8ed9bb99771b7b1a4c"},
      {"envelope password", "correct horse", repeated(0x33, 16),
       "a854430f05920e5566488eea2f304127a493f66497cf050724dc8b1762a87609"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto key = derive_password_key(c.password, c.salt);
    ASSERT_TRUE(key.has_value()) << key.error().message;
    EXPECT_EQ(key_vector(*key), hex_bytes(c.key_hex));
  }
}

TEST(DerivePasswordKey, AgreesWithLibsodiumForRandomSalts) {
  // sodium_init gives 0 the first time and 1 when the library is already initialised, so only a
  // negative result is a failure.
  ASSERT_GE(sodium_init(), 0);
  std::vector<unsigned char> salt(crypto_pwhash_SALTBYTES);
  randombytes_buf(salt.data(), salt.size());
  const std::string password = "blåbærgrød og æbleskiver";
  std::vector<unsigned char> expected(32);
  // crypto_pwhash takes its memory limit in bytes: 19456 KiB × 1024 = 19,922,944. The two passes
  // and this limit must match the costs inside derive_password_key, or the outputs differ.
  ASSERT_EQ(crypto_pwhash(expected.data(), expected.size(), password.data(), password.size(), salt.data(), 2,
                          std::size_t{19456} * 1024, crypto_pwhash_ALG_ARGON2ID13),
            0);
  auto key = derive_password_key(password, salt);
  ASSERT_TRUE(key.has_value()) << key.error().message;
  EXPECT_EQ(key_vector(*key), expected);
}

TEST(DerivePasswordKey, RefusesASaltUnderEightBytesInTheMessageLanguage) {
  // Seven bytes is one under the shortest salt in the known-key table. Only the part before the
  // colon follows the language.
  EXPECT_EQ(derive_password_key("password", repeated(0, 7)).error().message,
            "Key derivation failed: salt is too short");
  const LanguageScope danish("da");
  EXPECT_EQ(derive_password_key("password", repeated(0, 7)).error().message,
            "Nøgle-udledning fejlede: salt is too short");
}

TEST(DecryptBytes, OpensTheKnownSealOfTheEmptyText) {
  // Sixteen bytes are the tag alone, so the opened text has length 0.
  const auto sealed = hex_bytes("5300d65ef1a0fcfc29dfdc02481c1349");
  auto opened = decrypt_bytes(key_of(0), sealed, repeated(0, 24), "cairn-note:v1:note:abc");
  ASSERT_TRUE(opened.has_value()) << opened.error().message;
  EXPECT_EQ(opened->size(), 0u);
  // One letter of the associated data differs; with no text to garble, only the tag can catch it.
  EXPECT_EQ(decrypt_bytes(key_of(0), sealed, repeated(0, 24), "cairn-note:v1:note:abd").error().message, kDamaged);
}

TEST(EncryptBytes, SealsWithAFreshNonceEachTimeAndOpensBack) {
  const Key32 key = generate_key_bytes();
  const std::string text = "Hemmelig note: æøå";
  auto first = encrypt_bytes(key, bytes_of(text), note_text_data("n1"));
  auto second = encrypt_bytes(key, bytes_of(text), note_text_data("n1"));
  ASSERT_TRUE(first.has_value() && second.has_value());
  // Sizes count UTF-8 bytes: 15 for the ASCII part and 6 for æøå make 21, and the 16-byte tag
  // brings the sealed size to 37.
  EXPECT_EQ(first->bytes.size(), text.size() + 16);
  EXPECT_NE(first->nonce, second->nonce);
  EXPECT_NE(first->bytes, second->bytes);
  auto opened = decrypt_bytes(key, first->bytes, first->nonce, note_text_data("n1"));
  ASSERT_TRUE(opened.has_value()) << opened.error().message;
  EXPECT_EQ(plain_vector(*opened), std::vector<unsigned char>(text.begin(), text.end()));

  auto empty = encrypt_bytes(key, {}, note_text_data(""));
  ASSERT_TRUE(empty.has_value());
  EXPECT_EQ(empty->bytes.size(), 16u);
  auto opened_empty = decrypt_bytes(key, empty->bytes, empty->nonce, note_text_data(""));
  ASSERT_TRUE(opened_empty.has_value());
  EXPECT_EQ(opened_empty->size(), 0u);
}

// The tag of a sealed record covers these strings, so a changed prefix would stop earlier records
// from opening. The id is appended as it stands, with no quoting or escaping.
TEST(AssociatedData, BindsTheRoleAndTheNoteIdExactly) {
  EXPECT_EQ(master_key_data(), "cairn-note:v1:master-key");
  EXPECT_EQ(data_key_data("n1"), "cairn-note:v1:dek:n1");
  EXPECT_EQ(note_text_data("n1"), "cairn-note:v1:note:n1");
  EXPECT_EQ(note_text_data(""), "cairn-note:v1:note:");
  EXPECT_EQ(data_key_data("a \"b\"/æ"), "cairn-note:v1:dek:a \"b\"/æ");
}

TEST(DecryptBytes, EveryChangeGivesTheDamagedDataText) {
  const Key32 key = generate_key_bytes();
  const std::string text = "hej";
  auto sealed = encrypt_bytes(key, bytes_of(text), note_text_data("n1"));
  ASSERT_TRUE(sealed.has_value());
  const std::vector<unsigned char> nonce(sealed->nonce.begin(), sealed->nonce.end());

  // Another note id, the other role, another key.
  EXPECT_EQ(decrypt_bytes(key, sealed->bytes, nonce, note_text_data("n2")).error().message, kDamaged);
  EXPECT_EQ(decrypt_bytes(key, sealed->bytes, nonce, data_key_data("n1")).error().message, kDamaged);
  EXPECT_EQ(decrypt_bytes(generate_key_bytes(), sealed->bytes, nonce, note_text_data("n1")).error().message, kDamaged);
  // Any flipped bit of the sealed bytes or of the nonce.
  for (std::size_t bit = 0; bit < sealed->bytes.size() * 8; ++bit) {
    auto changed = sealed->bytes;
    // Bit 13, for example, is byte 1 with mask 1 << 5. Three text bytes and the tag make 19 bytes,
    // so this loop flips 152 bits, one at a time.
    changed[bit / 8] ^= static_cast<unsigned char>(1u << (bit % 8));
    ASSERT_EQ(decrypt_bytes(key, changed, nonce, note_text_data("n1")).error().message, kDamaged) << bit;
  }
  for (std::size_t bit = 0; bit < nonce.size() * 8; ++bit) {
    auto changed = nonce;
    changed[bit / 8] ^= static_cast<unsigned char>(1u << (bit % 8));
    ASSERT_EQ(decrypt_bytes(key, sealed->bytes, changed, note_text_data("n1")).error().message, kDamaged) << bit;
  }
  // Sealed bytes shorter than the tag.
  for (std::size_t length = 0; length < 16; ++length) {
    // Lengths 0 to 15 can't hold a whole tag; a text length worked out as size minus 16 would wrap
    // around to a huge number here.
    const std::vector<unsigned char> cut(sealed->bytes.begin(),
                                         sealed->bytes.begin() + static_cast<std::ptrdiff_t>(length));
    ASSERT_EQ(decrypt_bytes(key, cut, nonce, note_text_data("n1")).error().message, kDamaged) << length;
  }
}

TEST(DecryptBytes, RefusesEveryNonceLengthButTwentyFourBeforeTheCipher) {
  const Key32 key = generate_key_bytes();
  auto sealed = encrypt_bytes(key, bytes_of("hej"), master_key_data());
  ASSERT_TRUE(sealed.has_value());
  for (std::size_t length = 0; length <= 40; ++length) {
    if (length == kNonceBytes) continue;
    SCOPED_TRACE(length);
    // A heap buffer of exactly this length: a read past its end would stop the sanitizer build.
    std::vector<unsigned char> nonce(sealed->nonce.begin(), sealed->nonce.begin() + std::min(length, kNonceBytes));
    // Length 30 leaves the 24 genuine bytes followed by 6 zeros. An open that just used the first
    // 24 bytes would succeed there, so the length itself has to be checked.
    nonce.resize(length, 0);
    EXPECT_EQ(decrypt_bytes(key, sealed->bytes, nonce, master_key_data()).error().message, kDamaged);
  }
  const LanguageScope danish("da");
  EXPECT_EQ(decrypt_bytes(key, sealed->bytes, repeated(0, 23), master_key_data()).error().message,
            "Forkert adgangskode, eller dataene er beskadiget.");
}

}  // namespace
}  // namespace cairn::crypto
