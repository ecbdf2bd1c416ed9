// Note encryption through the real program against a real gnome-keyring: the envelope outlives the
// process, the key does not, and every text comes in the language the page chose.

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "base/json_read.h"
#include "keyring_session.h"
#include "platform/credential_store.h"
#include "support/run_program.h"
#include "support/temp_dir.h"

namespace cairn {
namespace {

// In UTF-8 the Danish letters take two bytes, the dash three and the emoji four, so the round trip
// covers every length of character.
constexpr std::string_view kNote = "Min hemmelige note: æbleskiver på Ærø — 3 stk. 😀";

struct Request {
  std::string cmd;
  // A request built from a command alone keeps this empty object, so its args go out as {} and not
  // as null.
  json args = json::object();
};

// What one run of the program answered, by request number (from 1).
struct Answers {
  // Tests that care about the order of members look here, as the parsed value does not keep it.
  std::map<int, std::string> lines;  // the answer as written
  std::map<int, json> by_id;

  // Some commands answer ok with null, so the null returned here for a failed request proves
  // nothing by itself; ADD_FAILURE is what fails the test. The contains check has to come first,
  // because operator[] on a const json must not be given a missing key.
  json ok(int id) const {
    const auto it = by_id.find(id);
    if (it == by_id.end() || !it->second.contains("ok")) {
      ADD_FAILURE() << "request " << id
                    << " did not succeed: " << (it == by_id.end() ? "no answer" : it->second.dump());
      return nullptr;
    }
    return it->second["ok"];
  }
  std::string err(int id) const {
    const auto it = by_id.find(id);
    if (it == by_id.end() || !it->second.contains("err")) {
      ADD_FAILURE() << "request " << id << " did not fail: " << (it == by_id.end() ? "no answer" : it->second.dump());
      return "";
    }
    return it->second["err"].get<std::string>();
  }
};

// Each run() is a new process, while home_ and the keyring stay the same within a test. What a
// later run can still open has therefore come through a restart.
class HeadlessCryptoTest : public ::testing::Test {
 protected:
  void SetUp() override { CAIRN_SKIP_WITHOUT_TEST_KEYRING(); }

  // One run of `cairn-note --headless` with these requests, numbered from 1.
  Answers run(const std::vector<Request>& requests, testing::EnvironmentChanges environment = {}) {
    std::string input;
    for (std::size_t i = 0; i < requests.size(); ++i) {
      // All requests are handed over together, in order, and tests count on the earlier ones
      // having taken effect. The id is the place in the list, from 1.
      input += json{{"id", i + 1}, {"cmd", requests[i].cmd}, {"args", requests[i].args}}.dump() + "\n";
    }
    environment.emplace_back("XDG_DATA_HOME", (home_ / "data").string());
    environment.emplace_back("XDG_CONFIG_HOME", (home_ / "config").string());
    const auto ran = testing::run_program({CAIRN_NOTE_BINARY, "--headless"}, input, environment);
    Answers answers;
    std::istringstream stream(ran.out);
    for (std::string line; std::getline(stream, line);) {
      const json answer = json::parse(line, nullptr, false);
      // Events and other lines without an id are not answers and would have no place in the maps.
      if (!answer.is_object() || !answer.contains("id")) continue;
      answers.by_id[answer["id"].get<int>()] = answer;
      answers.lines[answer["id"].get<int>()] = line;
    }
    // A request left without an answer makes the map too small; the program's own output is
    // printed to show why.
    EXPECT_EQ(answers.by_id.size(), requests.size()) << ran.out << ran.err;
    return answers;
  }

  testing::TempDir home_;
};

Request status() { return {"crypto_status"}; }
Request danish() { return {"set_language", {{"language", "da"}}}; }
Request setup(std::string_view password) { return {"crypto_setup", {{"password", password}}}; }
Request unlock(std::string_view password) { return {"crypto_unlock", {{"password", password}}}; }
Request recover(std::string_view key) { return {"crypto_unlock_with_recovery_key", {{"recoveryKey", key}}}; }
Request lock() { return {"crypto_lock"}; }
Request change_password(std::string_view password) { return {"crypto_change_password", {{"newPassword", password}}}; }
Request encrypt(std::string_view id, std::string_view text) {
  return {"crypto_encrypt_note", {{"noteId", id}, {"plaintext", text}}};
}
// The note id is given apart from the payload, so a test can offer one note's payload under the id
// of another.
Request decrypt(std::string_view id, const json& payload) {
  return {"crypto_decrypt_note", {{"noteId", id}, {"payload", payload}}};
}

// The recovery key as someone might type it back: lower case, blanks and doubled dashes.
std::string typed_loosely(const std::string& key) {
  std::string typed;
  // "AB-C" becomes "ab -- c".
  for (const char c : key) typed += c == '-' ? std::string(" -- ") : std::string(1, char(std::tolower(c)));
  return typed;
}

TEST_F(HeadlessCryptoTest, SetsUpLocksUnlocksAndChangesThePasswordAcrossRestarts) {
  // Request 2 comes before there is any key, and request 3 has a password of four characters.
  // Neither may get in the way of the real set-up in request 4.
  const auto first = run({status(), encrypt("note-1", "x"), setup("kort"), setup("correct horse battery"), status(),
                          encrypt("note-1", kNote)});
  EXPECT_EQ(first.ok(1).dump(), R"({"configured":false,"unlocked":false})");
  EXPECT_EQ(first.err(2), "Locked — unlock before you encrypt a note.");
  EXPECT_EQ(first.err(3), "The password must be at least 8 characters.");
  const std::string recovery_key = first.ok(4).get<std::string>();
  // 52 symbols and ten dashes. Cutting off the last character leaves the 51 symbols of key51
  // below.
  EXPECT_EQ(recovery_key.size(), 62u);
  EXPECT_EQ(first.ok(5).dump(), R"({"configured":true,"unlocked":true})");
  const json payload = first.ok(6);
  // Each piece starts with the end of the member before it, so this checks the names in the raw
  // line and that they follow a text value.
  EXPECT_NE(first.lines.at(6).find(R"("ok":{"version":1,"ciphertext":")"), std::string::npos) << first.lines.at(6);
  EXPECT_NE(first.lines.at(6).find(R"(","nonce":")"), std::string::npos);
  EXPECT_NE(first.lines.at(6).find(R"(","wrappedDek":")"), std::string::npos);
  EXPECT_NE(first.lines.at(6).find(R"(","wrappedDekNonce":")"), std::string::npos);

  // Each copy has one field spoiled, so each error in the second run can be tied to its cause. The
  // short nonce is valid base64 and gets past decoding, to end in the same message as a wrong
  // password.
  json short_nonce = payload, bad_base64 = payload, incomplete = payload;
  short_nonce["nonce"] = "d3d3d3d3d3d3d3d3d3d3d3d3d3d3d3d3d3d3";  // 27 bytes
  // The blank is byte 32 at offset 1, just what the message of request 8 names.
  bad_base64["ciphertext"] = "A A=";
  incomplete.erase("nonce");
  const std::string key51 = recovery_key.substr(0, 61);  // 51 symbols with their dashes
  // The order matters. Request 2 comes before the unlock, and 10 locks again so that 11 has to
  // open with the recovery key. Requests 13 to 15 fail but must not lock, since the password
  // change in 16 needs the key unlocked.
  const auto second = run({status(), decrypt("note-1", payload), unlock("abc"), unlock("correct horse battery"),
                           decrypt("note-1", payload), decrypt("note-2", payload), decrypt("note-1", short_nonce),
                           decrypt("note-1", bad_base64), decrypt("note-1", incomplete), lock(),
                           recover(typed_loosely(recovery_key)), decrypt("note-1", payload), recover(key51 + "I"),
                           recover(key51), recover(recovery_key + "0"), change_password("nyt kodeord")});
  EXPECT_EQ(second.ok(1).dump(), R"({"configured":true,"unlocked":false})");
  EXPECT_EQ(second.err(2), "Locked — unlock before you open an encrypted note.");
  EXPECT_EQ(second.err(3), "Wrong password, or the data is damaged.");
  EXPECT_EQ(second.ok(4), nullptr);
  EXPECT_EQ(second.ok(5), json(kNote));
  // The payload is whole and the key is right, but the id is that of another note: a payload opens
  // under its own note alone.
  EXPECT_EQ(second.err(6), "Wrong password, or the data is damaged.");
  EXPECT_EQ(second.err(7), "Wrong password, or the data is damaged.");
  EXPECT_EQ(second.err(8), "Invalid base64 data: Invalid symbol 32, offset 1.");
  EXPECT_EQ(second.err(9), "invalid args `payload` for command `crypto_decrypt_note`: missing field `nonce`");
  EXPECT_EQ(second.ok(10), nullptr);
  EXPECT_EQ(second.ok(11), nullptr);
  EXPECT_EQ(second.ok(12), json(kNote));
  // key51 plus "I" has the right length, so the character is at fault. In request 15 the added "0"
  // is a valid symbol, so there the length is.
  EXPECT_EQ(second.err(13), "Invalid character in the recovery key.");
  EXPECT_EQ(second.err(14), "Invalid recovery key (wrong length).");
  EXPECT_EQ(second.err(15), "Invalid recovery key (wrong length).");
  EXPECT_EQ(second.ok(16), nullptr);

  // The payload from the first run still opens after the password change, so notes need no new
  // encryption. The recovery key from the set-up stays valid too.
  const auto third = run({unlock("correct horse battery"), unlock("nyt kodeord"), decrypt("note-1", payload), lock(),
                          recover(recovery_key), decrypt("note-1", payload), status()});
  EXPECT_EQ(third.err(1), "Wrong password, or the data is damaged.");
  EXPECT_EQ(third.ok(2), nullptr);
  EXPECT_EQ(third.ok(3), json(kNote));
  EXPECT_EQ(third.ok(5), nullptr);
  EXPECT_EQ(third.ok(6), json(kNote));
  EXPECT_EQ(third.ok(7).dump(), R"({"configured":true,"unlocked":true})");
}

TEST_F(HeadlessCryptoTest, AnswersInDanish) {
  // "ææææ" is four characters but eight bytes in UTF-8, and must be refused: the limit counts
  // characters. setup("abc") is short as well, yet reports the existing set-up, so that check
  // comes first.
  const auto first = run({danish(), status(), encrypt("n1", "x"), setup("ææææ"), setup("rødgrød med fløde"),
                          encrypt("n1", kNote), setup("abc"), change_password("kort")});
  EXPECT_EQ(first.err(3), "Låst — lås op før du krypterer en note.");
  EXPECT_EQ(first.err(4), "Adgangskoden skal være mindst 8 tegn.");
  const std::string recovery_key = first.ok(5).get<std::string>();
  const json payload = first.ok(6);
  EXPECT_EQ(first.err(7), "Kryptering er allerede sat op. Brug \"skift adgangskode\" i stedet.");
  EXPECT_EQ(first.err(8), "Adgangskoden skal være mindst 8 tegn.");

  json bad_base64 = payload;
  // R stands for 17, binary 010001, and its last four bits belong to no byte. They must be zero,
  // so the decoder names R, byte 82, at offset 1.
  bad_base64["wrappedDek"] = "QR==";
  // The blank after the password makes it a wrong one, so passwords are not trimmed. "lang nok"
  // has exactly 8 characters and gets past the length check to the locked error. The key ending in
  // "O" is also too short, but the bad character is reported first.
  const auto second = run({danish(), decrypt("n1", payload), unlock("rødgrød med fløde "), change_password("lang nok"),
                           recover(recovery_key.substr(0, 55) + "O"), recover(recovery_key.substr(0, 60)),
                           recover(typed_loosely(recovery_key)), decrypt("n1", payload), decrypt("n2", payload),
                           decrypt("n1", bad_base64)});
  EXPECT_EQ(second.err(2), "Låst — lås op før du åbner en krypteret note.");
  EXPECT_EQ(second.err(3), "Forkert adgangskode, eller dataene er beskadiget.");
  EXPECT_EQ(second.err(4), "Låst — lås op før du skifter adgangskode.");
  EXPECT_EQ(second.err(5), "Ugyldigt tegn i recovery-nøglen.");
  EXPECT_EQ(second.err(6), "Ugyldig recovery-nøgle (forkert længde).");
  EXPECT_EQ(second.ok(7), nullptr);
  EXPECT_EQ(second.ok(8), json(kNote));
  EXPECT_EQ(second.err(9), "Forkert adgangskode, eller dataene er beskadiget.");
  EXPECT_EQ(second.err(10), "Ugyldig base64-data: Invalid last symbol 82, offset 1.");
}

TEST_F(HeadlessCryptoTest, ALockedKeyringFailsStatusAndSetUpAndKeepsTheEnvelope) {
  const auto first = run({setup("correct horse battery")});
  ASSERT_TRUE(first.ok(1).is_string());
  const std::string keyring_before = cairn::testing::login_keyring_file();
  // Without this, two empty texts would compare equal below and prove nothing.
  ASSERT_FALSE(keyring_before.empty());
  cairn::testing::lock_default_collection();

  // If set-up took the locked keyring for an empty one, it could replace the envelope, and notes
  // encrypted under the old key would be lost. Locking still succeeds.
  const auto second = run({status(), setup("another password"), setup("yet another one"), lock()});
  EXPECT_EQ(second.err(1), "The keyring item is locked");
  EXPECT_EQ(second.err(2), "The keyring item is locked");
  EXPECT_EQ(second.err(3), "The keyring item is locked");
  EXPECT_EQ(second.ok(4), nullptr);
  EXPECT_EQ(cairn::testing::login_keyring_file(), keyring_before);
}

TEST_F(HeadlessCryptoTest, ADamagedEnvelopeIsReportedAndKept) {
  auto store = platform::secret_service_credential_store();
  // The same service and entry names that the program uses, so it finds this envelope in place of
  // one of its own.
  ASSERT_TRUE(store->write("zur.izavuredo.ravivev", "master-key-envelope", R"({"version":1})").has_value());
  const auto answers = run({status(), setup("correct horse battery"), unlock("correct horse battery")});
  // The envelope is 13 characters long, and the missing field is noticed at its closing brace,
  // column 13. Set-up has to fail as well, or it would write over the entry.
  for (int id = 1; id <= 3; ++id) EXPECT_EQ(answers.err(id), "missing field `password_salt` at line 1 column 13");
  const auto kept = store->read("zur.izavuredo.ravivev", "master-key-envelope");
  ASSERT_TRUE(std::holds_alternative<platform::SecretText>(kept));
  EXPECT_EQ(std::get<platform::SecretText>(kept).view(), R"({"version":1})");
}

TEST_F(HeadlessCryptoTest, NoSessionBusIsAnErrorNotAnEmptyKeyring) {
  // The bus address points to a socket that does not exist, so connecting fails at once. Status
  // must not answer that nothing is configured, while lock has no need of the keyring.
  const auto answers =
      run({status(), setup("correct horse battery"), lock()}, {{"DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent"}});
  EXPECT_EQ(answers.err(1), "Could not connect: No such file or directory");
  EXPECT_EQ(answers.err(2), "Could not connect: No such file or directory");
  EXPECT_EQ(answers.ok(3), nullptr);
}

}  // namespace
}  // namespace cairn
