/*
 * Feeds JSON text, some of it malformed, to replace_lone_surrogate_escapes and compares the whole
 * result, so bytes that should stay are checked along with the escapes that change.
 */
#include "backup/lone_surrogates.h"

#include <gtest/gtest.h>

#include <string>

namespace cairn::backup {
namespace {

TEST(ReplaceLoneSurrogateEscapes, ReplacesOnlyEscapesOutsideAPair) {
  struct Case {
    const char* name;
    std::string text;
    std::string expected;
  };
  const Case cases[] = {
      {"a high half at the end of a string", R"(["a\ud83d"])", R"(["a\ufffd"])"},
      {"a high half before another escape", R"(["\ud83d\n"])", R"(["\ufffd\n"])"},
      {"a high half before a character", R"(["\uD83Dx"])", R"(["\ufffdx"])"},
      {"a low half alone", R"(["\ude00!"])", R"(["\ufffd!"])"},
      {"two high halves, then a low one", R"(["\ud83d\ud83d\ude00"])", R"(["\ufffd\ud83d\ude00"])"},
      {"a low half before a high one", R"(["\ude00\ud83d"])", R"(["\ufffd\ufffd"])"},
      {"a pair stays", R"(["\ud83d\ude00","\uD83D\uDE00"])", R"(["\ud83d\ude00","\uD83D\uDE00"])"},
      {"other escapes stay", R"(["\u00e6\u0000\"\\\/"])", R"(["\u00e6\u0000\"\\\/"])"},
      {"an escaped backslash before text", R"(["\\ud800"])", R"(["\\ud800"])"},
      {"an escaped backslash before an escape", R"(["\\\ud800"])", R"(["\\\ufffd"])"},
      {"an escape cut short", R"(["\ud8)", R"(["\ud8)"},
      {"a backslash at the end", "[\"\\", "[\"\\"},
      {"raw bytes beyond ASCII stay", "{\"\xc3\xa6\":\"\\udc00\xf0\x9f\x98\x80\"}",
       "{\"\xc3\xa6\":\"\\ufffd\xf0\x9f\x98\x80\"}"},
      {"no escape at all", R"({"a":[1,2]})", R"({"a":[1,2]})"},
      {"empty", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // EXPECT rather than ASSERT, so one failing row does not hide the rows after it.
    EXPECT_EQ(replace_lone_surrogate_escapes(c.text), c.expected);
  }
}

}  // namespace
}  // namespace cairn::backup
