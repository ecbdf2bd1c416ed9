// The stored crypto records: their written form byte for byte, and the reader's messages with the
// place of each defect.

#include "crypto/records.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "crypto_fixtures.h"

namespace cairn::crypto {
namespace {

// Pins how the two stored crypto records are written and read back. The fixed envelope kKnown is
// checked against its expected text kKnownEnvelope from the fixtures: struct to text, several
// spellings of the text back to the struct, and damaged text to an exact message. The envelope
// reader takes raw text, so its errors end in a line and column. The payload reader takes an
// already parsed JSON value, so its errors name no place. Both readers accept an object or an
// array of the values in declared order.
const MasterKeyEnvelope kKnown{
    .version = 1,
    .password_salt = "MzMzMzMzMzMzMzMzMzMzMw==",
    .password_ciphertext = "WwOmcKx4VmUoiDFLE4EAu1q92rSbJDM4/6Is0xpdWV9khKjPF4hJbF10EgBGW94I",
    .password_nonce = "RERERERERERERERERERERERERERERERE",
    .recovery_ciphertext = "pjfovGdFROHU/GH+W0ZMKCGx6FvatHMip2Tg8jVt8liQe1pv0An0wLi3p5ChPe9N",
    .recovery_nonce = "ZmZmZmZmZmZmZmZmZmZmZmZmZmZmZmZm",
};

TEST(MasterKeyEnvelope, IsWrittenAsOneCompactLineInDeclaredOrder) {
  const std::string written = serialize_master_key_envelope(kKnown);
  EXPECT_EQ(written, kKnownEnvelope);
  // The length adds up from the parts: 13 for the opening brace, version and comma, then 43, 89,
  // 52 and 89 for four text members with their commas, 51 for the last member and 1 for the
  // closing brace.
  EXPECT_EQ(written.size(), 338u);
}

TEST(MasterKeyEnvelope, ReadsMembersInAnyOrderAndSkipsUnknownOnes) {
  struct Case {
    const char* name;
    std::string text;
  };
  // The unknown member in the reversed case holds a brace inside a string and a nested version of
  // 256. A reader that looked for braces or keys without tracking strings and depth would stop
  // early or take the wrong version. The salt there starts with an escaped M, so strings must be
  // unescaped before they are stored.
  const Case cases[] = {
      {"as written", std::string(kKnownEnvelope)},
      {"reversed, with an extra member and white space",
       "\n { \"recovery_nonce\" : \"ZmZmZmZmZmZmZmZmZmZmZmZmZmZmZmZm\",\n"
       "   \"recovery_ciphertext\":\"pjfovGdFROHU/GH+W0ZMKCGx6FvatHMip2Tg8jVt8liQe1pv0An0wLi3p5ChPe9N\",\n"
       "   \"note\": {\"nested\": [1, {\"a\": \"}\"}], \"version\": 256},\n"
       "   \"password_nonce\":\"RERERERERERERERERERERERERERERERE\",\n"
       "   \"password_ciphertext\":\"WwOmcKx4VmUoiDFLE4EAu1q92rSbJDM4/6Is0xpdWV9khKjPF4hJbF10EgBGW94I\",\n"
       "   \"password_salt\":\"\\u004dzMzMzMzMzMzMzMzMzMzMw==\", \"version\": 1 }\n\t "},
      {"an array in declared order",
       "[1,\"MzMzMzMzMzMzMzMzMzMzMw==\","
       "\"WwOmcKx4VmUoiDFLE4EAu1q92rSbJDM4/6Is0xpdWV9khKjPF4hJbF10EgBGW94I\","
       "\"RERERERERERERERERERERERERERERERE\","
       "\"pjfovGdFROHU/GH+W0ZMKCGx6FvatHMip2Tg8jVt8liQe1pv0An0wLi3p5ChPe9N\","
       "\"ZmZmZmZmZmZmZmZmZmZmZmZmZmZmZmZm\"]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto envelope = parse_master_key_envelope(c.text);
    ASSERT_TRUE(envelope.has_value()) << envelope.error().message;
    EXPECT_EQ(*envelope, kKnown);
  }
}

TEST(MasterKeyEnvelope, KeepsAnyVersionFromZeroTo255) {
  // 255 is the largest version an 8-bit field can hold. One letter alone is not valid base64, yet
  // these texts pass: the reader checks that the members are strings, not what they contain.
  auto envelope = parse_master_key_envelope(R"([255,"a","b","c","d","e"])");
  ASSERT_TRUE(envelope.has_value()) << envelope.error().message;
  EXPECT_EQ(envelope->version, 255);
  EXPECT_EQ(envelope->recovery_nonce, "e");
  // Read from an array but written as an object: the form of the input is not remembered.
  EXPECT_EQ(serialize_master_key_envelope(*envelope),
            R"({"version":255,"password_salt":"a","password_ciphertext":"b","password_nonce":"c",)"
            R"("recovery_ciphertext":"d","recovery_nonce":"e"})");
}

TEST(MasterKeyEnvelope, NamesEachDefectAndItsPlace) {
  std::string without_recovery_nonce(kKnownEnvelope);
  // With only a position, erase cuts to the end of the text, closing brace included, so the brace
  // is put back below. That leaves 285 characters plus one, and the missing field is expected at
  // that brace, column 286.
  without_recovery_nonce.erase(without_recovery_nonce.find(R"(,"recovery_nonce")"));
  without_recovery_nonce += "}";
  struct Case {
    const char* name;
    std::string text;
    std::string message;
  };
  // Columns count from 1. In the version 256 case the digits fill columns 12 to 14 and the error
  // is placed at 14, the last of them. A repeated key is reported at its closing quote, column 22,
  // whatever value follows. A missing member is reported at the closing brace, and the first one
  // in declared order is named. 1e0 appears as 1.0 because the message prints the number's value,
  // not its spelling.
  const Case cases[] = {
      {"a missing member at the closing brace", without_recovery_nonce,
       "missing field `recovery_nonce` at line 1 column " + std::to_string(without_recovery_nonce.size())},
      {"the first missing member in declared order", R"({"recovery_nonce":"x","version":1})",
       "missing field `password_salt` at line 1 column 34"},
      {"a missing member on a later line", "{\n  \"version\": 1\n}",
       "missing field `password_salt` at line 3 column 1"},
      {"a repeated member at its second key", R"({"version":1,"version":2})",
       "duplicate field `version` at line 1 column 22"},
      {"a repeated member wins over a later bad value", R"({"version":1,"version":"x"})",
       "duplicate field `version` at line 1 column 22"},
      {"version 256", R"({"version":256})", "invalid value: integer `256`, expected u8 at line 1 column 14"},
      {"version -1", R"({"version":-1})", "invalid value: integer `-1`, expected u8 at line 1 column 13"},
      {"version 1.5", R"({"version":1.5})", "invalid type: floating point `1.5`, expected u8 at line 1 column 14"},
      {"version 1.0", R"({"version":1.0})", "invalid type: floating point `1.0`, expected u8 at line 1 column 14"},
      {"version 1e0", R"({"version":1e0})", "invalid type: floating point `1.0`, expected u8 at line 1 column 14"},
      {"version as a string", R"({"version":"1"})", "invalid type: string \"1\", expected u8 at line 1 column 14"},
      {"a text member as a number", R"({"password_salt":5})",
       "invalid type: integer `5`, expected a string at line 1 column 18"},
      {"errors follow document order", R"({"password_salt":5,"version":1.5})",
       "invalid type: integer `5`, expected a string at line 1 column 18"},
      {"an array of five", R"([1,"a","b","c","d"])",
       "invalid length 5, expected struct MasterKeyEnvelope with 6 elements at line 1 column 19"},
      {"an array of seven", R"([1,"a","b","c","d","e","f"])",
       "invalid length 7, expected struct MasterKeyEnvelope with 6 elements at line 1 column 27"},
      {"a string", R"("x")", "invalid type: string \"x\", expected struct MasterKeyEnvelope at line 1 column 3"},
      {"null", "null", "invalid type: null, expected struct MasterKeyEnvelope at line 1 column 4"},
      {"something after the record", std::string(kKnownEnvelope) + " x", "trailing characters at line 1 column 340"},
      {"a trailing comma", R"({"version":1,})", "trailing comma at line 1 column 14"},
      {"empty text", "", "EOF while parsing a value at line 1 column 0"},
      {"cut short", R"({"version":1)", "EOF while parsing an object at line 1 column 12"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto envelope = parse_master_key_envelope(c.text);
    // ASSERT leaves the test body when it fails, so error() is not read from a success, and the
    // cases after a failing one do not run.
    ASSERT_FALSE(envelope.has_value());
    EXPECT_EQ(envelope.error().message, c.message);
  }
}

TEST(MasterKeyEnvelope, GivesSyntaxErrorsWithTheirPlace) {
  const std::string texts[] = {"not json", R"({"version":tru})", R"({"version" 1})", "{\"version\":1,\n\"a\":\"x}"};
  for (const std::string& text : texts) {
    SCOPED_TRACE(text);
    auto envelope = parse_master_key_envelope(text);
    ASSERT_FALSE(envelope.has_value());
    // MatchesRegex has to match the whole message, so the place must come last with nothing after
    // the column number.
    EXPECT_THAT(envelope.error().message, ::testing::MatchesRegex(".+ at line [12] column [0-9]+"));
    EXPECT_EQ(envelope.error().message.find("last read"), std::string::npos);
  }
}

TEST(EncryptedPayload, IsWrittenInDeclaredOrderWithCamelCaseKeys) {
  // The values are copied out as given, while the two wrapped_dek fields change their spelling to
  // camel case in the keys.
  const EncryptedPayload payload{
      .version = 1, .ciphertext = "Y3Q=", .nonce = "bm9uY2U=", .wrapped_dek = "ZGVr", .wrapped_dek_nonce = "ZG4="};
  EXPECT_EQ(serialize_encrypted_payload(payload),
            R"({"version":1,"ciphertext":"Y3Q=","nonce":"bm9uY2U=","wrappedDek":"ZGVr","wrappedDekNonce":"ZG4="})");
}

TEST(EncryptedPayload, ReadsTheArgumentValue) {
  auto payload = parse_encrypted_payload(
      json::parse(R"({"wrappedDekNonce":"e","wrappedDek":"d","nonce":"c","ciphertext":"b","version":7,"extra":[1]})"));
  ASSERT_TRUE(payload.has_value()) << payload.error().message;
  // The extra parentheses keep the macro from splitting the braced initializer at its commas.
  EXPECT_EQ(
      *payload,
      (EncryptedPayload{.version = 7, .ciphertext = "b", .nonce = "c", .wrapped_dek = "d", .wrapped_dek_nonce = "e"}));
  // An array carries no keys, so position alone decides which field a value goes to. Version 0 is
  // the low end of the range and is kept.
  auto listed = parse_encrypted_payload(json::parse(R"([0,"b","c","d","e"])"));
  ASSERT_TRUE(listed.has_value()) << listed.error().message;
  EXPECT_EQ(listed->version, 0);
}

TEST(EncryptedPayload, RefusesMalformedArguments) {
  struct Case {
    const char* name;
    std::string value;
    std::string message;
  };
  // The first case lacks three members and only ciphertext, the earliest in declared order, is
  // named. A null nonce counts as a wrong type, not as a missing or empty text.
  const Case cases[] = {
      {"missing members", R"({"version":1,"nonce":"c"})", "missing field `ciphertext`"},
      {"a number", "5", "invalid type: integer `5`, expected struct EncryptedPayload"},
      {"a string", R"("payload")", "invalid type: string \"payload\", expected struct EncryptedPayload"},
      {"an array of four", R"([1,"b","c","d"])", "invalid length 4, expected struct EncryptedPayload with 5 elements"},
      {"a fractional version", R"({"version":1.5,"ciphertext":"b","nonce":"c","wrappedDek":"d","wrappedDekNonce":"e"})",
       "invalid type: floating point `1.5`, expected u8"},
      {"a nonce that is not text",
       R"({"version":1,"ciphertext":"b","nonce":null,"wrappedDek":"d","wrappedDekNonce":"e"})",
       "invalid type: null, expected a string"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto payload = parse_encrypted_payload(json::parse(c.value));
    ASSERT_FALSE(payload.has_value());
    EXPECT_EQ(payload.error().message, c.message);
  }
}

}  // namespace
}  // namespace cairn::crypto
