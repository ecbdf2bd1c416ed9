/*
 * Checks a lookup that returns the text of a top-level member exactly as it stands in the JSON
 * object, so 1.50 does not turn into 1.5. An empty optional means that the object itself has no
 * such member.
 */
#include "base/json_member_text.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace cairn {
namespace {

TEST(MemberJsonText, GivesTheTopLevelMembersTextAsWritten) {
  const struct {
    const char* name;
    std::string object;
    std::optional<std::string> text;
  } cases[] = {
      {"a number as written", R"({"id":1.50})", "1.50"},
      {"white space around left out", "{ \"a\" : [ \"}\" , \"\\\\\" ] ,\n\t\"id\" :  -1.5e+3 }", "-1.5e+3"},
      {"a string with escapes and brackets", R"({"id":"a\\\"]}","b":2})", R"("a\\\"]}")"},
      {"nested values whole", R"({"id":{"a":[{"b":"}"}, 1]},"x":1})", R"({"a":[{"b":"}"}, 1]})"},
      {"a literal last", R"({"x":1,"id":true})", "true"},
      {"an escaped key", R"({"\u0069d":2})", "2"},
      {"the last of two, as the parser keeps it", R"({"id":1,"id":[2, 3]})", "[2, 3]"},
      {"absent", R"({"cmd":"x"})", std::nullopt},
      {"only in a nested object", R"({"args":{"id":1}})", std::nullopt},
      {"only inside a string", R"({"x":"\"id\":1"})", std::nullopt},
      {"a longer key", R"({"ids":1})", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::optional<std::string_view> text = member_json_text(c.object, "id");
    // A string is not made from a string_view implicitly, so the view is converted by hand to give
    // both sides one type.
    EXPECT_EQ(text.has_value() ? std::optional<std::string>(*text) : std::nullopt, c.text);
  }
}

}  // namespace
}  // namespace cairn
