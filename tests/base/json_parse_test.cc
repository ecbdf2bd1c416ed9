/*
 * Checks the depth limit that guards the JSON parser: a count of brackets over the raw text, the
 * parse functions that refuse text nested too deeply, and a similar check for values already built
 * in memory.
 */
#include "base/json_parse.h"

#include <gtest/gtest.h>

#include <string>

namespace cairn {
namespace {

std::string nested_arrays(std::size_t levels) { return std::string(levels, '[') + std::string(levels, ']'); }

TEST(JsonNestingDepth, CountsBracketsOutsideStringsOnly) {
  // The mixed case opens an object, a list, an object and a list, hence 4. For the unbalanced one
  // the count stays at 0 through the three closers, so the opener after them gives 1.
  const struct {
    const char* name;
    std::string text;
    std::size_t depth;
  } cases[] = {
      {"scalar", "42", 0},
      {"empty object", "{}", 1},
      {"mixed", R"({"a":[1,{"b":[]}]})", 4},
      {"brackets in a string", R"(["[[[{{{"])", 1},
      {"escaped quote keeps the string open", R"(["\"[[[", []])", 2},
      {"escaped backslash ends before the quote", R"(["\\", [[]]])", 3},
      {"unbalanced closers do not go below zero", "]]][", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(json_nesting_depth(c.text), c.depth);
  }
}

TEST(ParseJson, RefusesNestingBeyondTheLimitBeforeBuildingAnything) {
  // The limit itself is still allowed: 512 levels parse and 513 do not.
  EXPECT_TRUE(parse_json(nested_arrays(kMaxJsonDepth)).has_value());
  EXPECT_EQ(parse_json(nested_arrays(kMaxJsonDepth + 1)).error().message, "nested deeper than 512 levels");
  const std::string deep_object = std::string(1'000'000, '{');  // not even valid: refused by depth first
  EXPECT_EQ(parse_ordered_json(deep_object).error().message, "nested deeper than 512 levels");
  const std::string deep_in_a_key = R"({"id":)" + nested_arrays(1'000'000) + "}";
  EXPECT_EQ(parse_json(deep_in_a_key).error().message, "nested deeper than 512 levels");
}

TEST(ParseJson, PassesOnTheParsersReasonForBrokenText) {
  const auto parsed = parse_json(R"({"a":)");
  ASSERT_FALSE(parsed.has_value());
  EXPECT_NE(parsed.error().message.find("parse error"), std::string::npos) << parsed.error().message;
  EXPECT_EQ(parse_json(R"({"a":[1,2]})").value(), json::parse(R"({"a":[1,2]})"));
}

TEST(WithinJsonDepth, WalksBuiltValuesWithoutRecursing) {
  json value = json::array();
  json* innermost = &value;
  // value is level 1, so 599 rounds make 600 levels. Each array gets a single child, so the
  // pointer to the innermost one stays valid.
  for (int level = 1; level < 600; ++level) innermost = &innermost->emplace_back(json::array());
  EXPECT_FALSE(within_json_depth(value));
  EXPECT_TRUE(within_json_depth(value, 600));
}

}  // namespace
}  // namespace cairn
