/*
 * Checks the two steps that turn a request target into a path: cutting off the query and fragment,
 * and decoding percent escapes. Each is tested on its own with plain strings.
 */
#include "shell/request_path.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace cairn::shell {
namespace {

using namespace std::string_view_literals;

// Decoding works on bytes: "%C3%A6" gives the two UTF-8 bytes of one letter, and "%00" a real NUL,
// hence the sv literal. A plus sign is not turned into a space.
TEST(RequestPath, PercentDecoding) {
  const struct {
    const char* name;
    std::string_view text;
    std::string_view decoded;  // or the error text
    bool ok;
  } cases[] = {
      {"plain", "/index.html", "/index.html", true},
      {"both letter cases", "%2Fhome%2fu", "/home/u", true},
      {"plus stays", "a+b", "a+b", true},
      {"utf-8 bytes", "%C3%A6ble", "æble", true},
      {"escaped percent", "100%25", "100%", true},
      {"nul byte", "a%00b", "a\0b"sv, true},
      {"empty", "", "", true},
      {"lone percent at the end", "abc%", "malformed percent escape", false},
      {"one digit", "%4", "malformed percent escape", false},
      {"not hex", "%zz", "malformed percent escape", false},
      {"second digit not hex", "%4g", "malformed percent escape", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto decoded = percent_decode(c.text);
    // Stops here on a mismatch, because the next line reads the value or the error according to
    // c.ok.
    ASSERT_EQ(decoded.has_value(), c.ok);
    EXPECT_EQ(c.ok ? *decoded : decoded.error().message, c.decoded);
  }
}

// The first "?" or "#" ends the path. "%3F" is left encoded, so stripping has to come before
// decoding, or an escaped question mark would cut the path short.
TEST(RequestPath, QueryAndFragmentAreNotPartOfThePath) {
  EXPECT_EQ(strip_query_and_fragment("/a/b?x=1#top"), "/a/b");
  EXPECT_EQ(strip_query_and_fragment("/a#frag?not-a-query"), "/a");
  EXPECT_EQ(strip_query_and_fragment("/a%3Fb"), "/a%3Fb");
  EXPECT_EQ(strip_query_and_fragment("?only"), "");
}

}  // namespace
}  // namespace cairn::shell
