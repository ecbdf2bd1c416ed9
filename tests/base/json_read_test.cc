/*
 * Covers both directions of the JSON helpers: readers that turn a parsed value into a C++ type or
 * a worded error, and writers that turn values into text. check_cases runs a reader over a table
 * of inputs, and Sample with its reader stands in for a real record type. Such a reader opens the
 * record, then reads field after field and returns the first error it meets. The readers' messages
 * are compared whole, so a change of wording fails these tests.
 */
#include "base/json_read.h"

#include <gtest/gtest.h>

#include "base/json_write.h"

namespace cairn {
namespace {

struct ValueCase {
  const char* name;
  const char* input;
  const char* reason;  // empty when the value reads
};

// Takes any callable that maps a json value to a Result, whatever type it reads. Only success or
// the reason is compared, not the value read, so tests that care about the value check it
// separately.
template <class Read>
void check_cases(Read read, std::initializer_list<ValueCase> cases) {
  for (const ValueCase& c : cases) {
    SCOPED_TRACE(c.name);
    // json::parse throws on broken text, so every input must be valid JSON even where the reader
    // is meant to refuse it.
    const auto result = read(json::parse(c.input));
    if (std::string_view(c.reason).empty()) {
      EXPECT_TRUE(result.has_value()) << result.error().message;
    } else {
      // On an unexpected success this returns from the helper, which skips the rest of this table,
      // while the calling test goes on with its next one.
      ASSERT_FALSE(result.has_value());
      EXPECT_EQ(result.error().message, c.reason);
    }
  }
}

TEST(JsonRead, IntegersRefuseFractionsAndOutOfRangeValues) {
  // 9223372036854775807 is 2^63 - 1. One more is still an integer to the parser, which keeps it as
  // unsigned, so the complaint is about its value and not its type. 2.0 is refused although it is
  // whole, because the form of the number decides.
  check_cases(read_i64,
              {
                  {"negative", "-3", ""},
                  {"largest", "9223372036854775807", ""},
                  {"fraction", "1.5", "invalid type: floating point `1.5`, expected a signed 64-bit integer"},
                  {"whole float", "2.0", "invalid type: floating point `2.0`, expected a signed 64-bit integer"},
                  {"too large", "9223372036854775808",
                   "invalid value: integer `9223372036854775808`, expected a signed 64-bit integer"},
                  {"string", "\"7\"", "invalid type: string \"7\", expected a signed 64-bit integer"},
                  {"null", "null", "invalid type: null, expected a signed 64-bit integer"},
              });
  check_cases(read_u64, {
                            {"zero", "0", ""},
                            {"largest", "18446744073709551615", ""},
                            {"negative", "-1", "invalid value: integer `-1`, expected a non-negative integer"},
                        });
  // -2147483648 is -2^31, the lowest value that fits. 3000000000 fits easily in 64 bits but is
  // above 2^31 - 1 = 2147483647, so the narrower range needs its own check.
  check_cases(read_i32,
              {
                  {"smallest", "-2147483648", ""},
                  {"too large", "3000000000", "invalid value: integer `3000000000`, expected a signed 32-bit integer"},
              });
  // 4294967296 is 2^32, one more than the type holds.
  check_cases(read_u32, {
                            {"too large", "4294967296",
                             "invalid value: integer `4294967296`, expected a non-negative 32-bit integer"},
                        });
}

TEST(JsonRead, ScalarsAndListsNameWhatWasFound) {
  check_cases(read_bool, {
                             {"true", "true", ""},
                             {"string true", "\"true\"", "invalid type: string \"true\", expected a boolean"},
                             {"number", "1", "invalid type: integer `1`, expected a boolean"},
                         });
  check_cases(read_string, {
                               {"text", "\"x\"", ""},
                               {"list", "[]", "invalid type: sequence, expected a string"},
                               {"object", "{}", "invalid type: map, expected a string"},
                           });
  // A bad item makes the whole list fail, with the same reason the string reader gives for a
  // single value.
  check_cases(read_string_list, {
                                    {"empty", "[]", ""},
                                    {"texts", "[\"a\",\"b\"]", ""},
                                    {"bad item", "[\"a\",false]", "invalid type: boolean `false`, expected a string"},
                                    {"not a list", "\"a\"", "invalid type: string \"a\", expected a sequence"},
                                });
}

struct Sample {
  std::string title;
  std::optional<std::int64_t> updated_at;
  bool encrypted = false;
};

Result<Sample> read_sample_in_form(const json& value, RecordForm form) {
  // The order matters: it gives the positions in the array form, so ["a", -1, true] fills title,
  // updatedAt and encrypted. Its size is the "3 elements" in the length errors.
  static constexpr std::string_view kFields[] = {"title", "updatedAt", "encrypted"};
  auto record = RecordReader::open(value, "Sample", kFields, form);
  if (!record.has_value()) return record.error();
  auto title = record->required("title", read_string);
  if (!title.has_value()) return title.error();
  // Gives an optional inside a Result: the outer one fails when a value is present but wrong, the
  // inner one is empty when the field is absent or null.
  auto updated_at = record->optional("updatedAt", read_i64);
  if (!updated_at.has_value()) return updated_at.error();
  // The default stands in for an absent field only. A null is passed to read_bool, which refuses
  // it.
  auto encrypted = record->with_default("encrypted", read_bool, false);
  if (!encrypted.has_value()) return encrypted.error();
  return Sample{*title, *updated_at, *encrypted};
}

Result<Sample> read_sample(const json& value) { return read_sample_in_form(value, RecordForm::kObjectOrArray); }

TEST(JsonRead, RecordsReadObjectsAndArraysOfTheirFields) {
  // An array may stop early if the fields left out are optional or have a default. So ["a"] reads,
  // while [] lacks the required title and is refused with its length; four items are one more than
  // the record has fields.
  check_cases(
      read_sample,
      {
          {"only required", R"({"title":"a"})", ""},
          {"unknown keys ignored", R"({"title":"a","extra":[1]})", ""},
          {"null optional is absent", R"({"title":"a","updatedAt":null})", ""},
          {"array form", R"(["a", -1, true])", ""},
          {"short array with defaults", R"(["a"])", ""},
          {"missing required", R"({"updatedAt":1})", "missing field `title`"},
          {"null for a defaulted field", R"({"title":"a","encrypted":null})", "invalid type: null, expected a boolean"},
          {"fraction", R"({"title":"a","updatedAt":1.5})",
           "invalid type: floating point `1.5`, expected a signed 64-bit integer"},
          {"empty array", "[]", "invalid length 0, expected struct Sample with 3 elements"},
          {"long array", R"(["a",1,true,4])", "invalid length 4, expected struct Sample with 3 elements"},
          {"not a record", "7", "invalid type: integer `7`, expected struct Sample"},
      });
  const auto sample = read_sample(json::parse(R"(["b", -1])"));
  ASSERT_TRUE(sample.has_value());
  EXPECT_EQ(sample->title, "b");
  EXPECT_EQ(sample->updated_at, -1);
  EXPECT_FALSE(sample->encrypted);
}

TEST(JsonRead, RecordsOfObjectFormOnlyRefuseTheArrayForm) {
  // Fixes the form so that the reader takes a single argument, as check_cases calls it.
  const auto read_object_only = [](const json& value) { return read_sample_in_form(value, RecordForm::kObjectOnly); };
  // In this form an array is refused for its type before its length matters, so the fitting, the
  // empty and the too long one all get the same message.
  check_cases(read_object_only,
              {
                  {"object", R"({"title":"a","updatedAt":-1,"encrypted":true})", ""},
                  {"missing required", R"({"updatedAt":1})", "missing field `title`"},
                  {"array form", R"(["a", -1, true])", "invalid type: sequence, expected struct Sample"},
                  {"empty array", "[]", "invalid type: sequence, expected struct Sample"},
                  {"long array", R"(["a",1,true,4])", "invalid type: sequence, expected struct Sample"},
                  {"null", "null", "invalid type: null, expected struct Sample"},
              });
}

TEST(JsonWrite, Float32FieldsUseTheirShortestForm) {
  // 0.1f widened to double would print as 0.10000000149011612. float32_json gives the shortest
  // digits that still name the same float, and a whole number keeps its ".0".
  ordered_json record;
  record["score"] = float32_json(0.1f);
  record["big"] = float32_json(16777216.0f);
  record["tiny"] = float32_json(1e-30f);
  record["third"] = float32_json(1.0f / 3.0f);
  EXPECT_EQ(record.dump(), R"({"score":0.1,"big":16777216.0,"tiny":1e-30,"third":0.33333334})");
}

TEST(JsonWrite, FreeFormKeysComeInByteOrderAndRecordsKeepTheirs) {
  // json keeps its keys sorted by byte value: Z is 0x5a, a is 0x61, b is 0x62, and the two-byte
  // letter starts with 0xc3 and comes last. An ordered_json keeps the order of insertion, so tier
  // stays ahead of answer below.
  json free_form = {{"b", 1}, {"a", 2}, {"\xc3\xa6", 3}, {"Z", 4}};
  EXPECT_EQ(write_json(free_form).value(), "{\"Z\":4,\"a\":2,\"b\":1,\"\xc3\xa6\":3}");
  ordered_json record;
  record["tier"] = "local";
  record["answer"] = nullptr;
  EXPECT_EQ(write_json(record).value(), R"({"tier":"local","answer":null})");
}

TEST(JsonWrite, InvalidUtf8IsAnErrorNotACrash) {
  // The byte 0xff occurs nowhere in valid UTF-8, and the library's dump throws on it by default.
  // write_json has to return that as an error, so the exception does not reach its caller.
  const auto written = write_json(json("\xff"));
  ASSERT_FALSE(written.has_value());
  EXPECT_NE(written.error().message.find("invalid UTF-8 byte"), std::string::npos);
}

}  // namespace
}  // namespace cairn
