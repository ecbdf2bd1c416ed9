/*
 * Covers three helpers for HTTP replies: content_type_charset finds the charset label in a
 * Content-Type value, decode_reply_text turns body bytes into UTF-8 by that label, and
 * parse_reply_json reads text as JSON. Bad input gives a plain value here, not an error: nullopt,
 * U+FFFD in the text, or a null JSON value.
 */
#include "cloud/reply_body.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace cairn::cloud {
namespace {

// The label comes back in lower case, without quotes or outer spaces. A semicolon inside quotes
// does not end a parameter, so the koi8-r within x is skipped and utf-8 is found.
TEST(ReplyCharset, ReadsTheCharsetParameter) {
  const struct {
    const char* name;
    const char* content_type;
    std::optional<std::string> charset;
  } cases[] = {
      {"plain", "application/json; charset=utf-8", "utf-8"},
      {"quoted and upper case", "application/json;CHARSET=\"ISO-8859-1\"", "iso-8859-1"},
      {"among other parameters", "text/html; q=1; Charset = Latin1 ", "latin1"},
      {"after a quoted parameter", "text/plain; x=\"a;charset=koi8-r\"; charset=utf-8", "utf-8"},
      {"none", "application/json", std::nullopt},
      {"a name that only begins alike", "application/json; charsetx=latin1", std::nullopt},
      {"a name without value", "application/json; charset", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(content_type_charset(c.content_type), c.charset);
  }
}

// An unknown label falls back to UTF-8, so the bytes c3 a6 still read as æ and only ff is
// replaced.
TEST(ReplyCharset, DecodesToWellFormedUtf8) {
  const struct {
    const char* name;
    std::optional<std::string> content_type;
    // A std::string keeps the NUL in the UTF-16 body: of its three bytes, the first two make A and
    // the lone third becomes U+FFFD.
    std::string body;
    std::string text;
  } cases[] = {
      {"no content type", std::nullopt, "\xc3\xa6", "æ"},
      {"no charset", "application/json", "\xc3\xa6", "æ"},
      {"ill-formed UTF-8", "application/json; charset=utf-8",
       "a\xff"
       "b\xe6",
       "a\uFFFDb\uFFFD"},
      {"latin-1", "application/json; charset=ISO-8859-1", "\"\xe6\"", "\"æ\""},
      {"latin-1 reads as windows-1252", "application/json; charset=latin1", "\x80\x81", "\u20AC\u0081"},
      {"us-ascii reads as windows-1252", "text/plain; charset=us-ascii", "\xe5", "å"},
      {"another single-byte charset", "text/plain; charset=iso-8859-2", "\xb1", "\u0105"},
      {"a sequence cut off at the end", "text/plain; charset=utf-16le", std::string("A\0B", 3), "A\uFFFD"},
      {"a byte the charset lacks", "text/plain; charset=iso-2022-jp", "a\x80z", "a\uFFFDz"},
      {"unknown label", "text/plain; charset=x-no-such-charset", "\xc3\xa6\xff", "æ\uFFFD"},
      {"label with a converter suffix", "text/plain; charset=\"iso-8859-2//translit\"", "\xb1", "\uFFFD"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::optional<std::string_view> content_type =
        c.content_type.has_value() ? std::optional<std::string_view>(*c.content_type) : std::nullopt;
    EXPECT_EQ(decode_reply_text(c.body, content_type), c.text);
  }
}

// Outer whitespace and a leading byte order mark are accepted, a second value is not. The text
// null gives the same result as unreadable text, so callers cannot tell the two apart.
TEST(ReplyJson, AnythingButOneJsonValueIsNull) {
  EXPECT_EQ(parse_reply_json(" {\"a\":[1]}\n"), json::parse(R"({"a":[1]})"));
  EXPECT_EQ(parse_reply_json("\xef\xbb\xbf{}"), json::object());
  EXPECT_EQ(parse_reply_json("\"x\""), json("x"));
  const char* not_json[] = {"", "null", "<html><body>Bad gateway</body></html>", "{} {}", "{\"a\":", "[1,]"};
  for (const char* text : not_json) {
    SCOPED_TRACE(text);
    EXPECT_TRUE(parse_reply_json(text).is_null());
  }
  // A value nested past the shared limit would be copied into a continuation and written out again.
  EXPECT_TRUE(parse_reply_json(std::string(1'000'000, '[') + std::string(1'000'000, ']')).is_null());
}

}  // namespace
}  // namespace cairn::cloud
