// Reading the base64 images the page puts on the clipboard (the clipboard itself is tested under a
// display, in tests/gui).

#include "plugins/plugin_clipboard.h"

#include <gtest/gtest.h>

namespace cairn::plugins {
namespace {

// Decoding is strict: the length must be a multiple of 4, padding may stand only at the end, and
// unused bits must be zero. "aGk=" gives "hi", while "aGl=" is refused because l is 37, binary
// 100101, and its two low bits belong to no byte.
TEST(ClipboardBase64, DecodesStrictBase64AndDataAddresses) {
  const struct {
    const char* name;
    std::string_view text;
    // Built with an explicit length where the bytes include a nul, which would otherwise end the
    // string early.
    std::string expected;  // the bytes, or "error: <text>"
  } cases[] = {
      {"two bytes and padding", "aGk=", "hi"},
      {"all sixty-four symbols' ends", "aGk/+w==", std::string("hi?\xfb")},
      {"nothing", "", ""},
      {"a data address", "data:image/png;base64,AAEC", std::string("\0\1\2", 3)},
      {"a data address that is not base64", "data:image/png,AAEC",
       "error: not valid base64: the data address does not say base64"},
      {"a cut text", "aGk", "error: not valid base64: its length is not a multiple of 4"},
      {"padding in the middle", "aGk=aGk=", "error: not valid base64: unexpected character at position 3"},
      {"padding first", "=aGk", "error: not valid base64: unexpected character at position 0"},
      {"white space", "aG k", "error: not valid base64: unexpected character at position 2"},
      {"spare bits set in the last symbol", "aGl=", "error: not valid base64: unexpected character at position 2"},
      {"positions count after the data address", "data:image/png;base64,AA=A",
       "error: not valid base64: unexpected character at position 2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto decoded = decode_base64_text(c.text);
    // Folding both outcomes into one string lets a single comparison cover bytes and errors,
    // including the reported position.
    EXPECT_EQ(decoded.has_value() ? decoded.value() : "error: " + decoded.error().message, c.expected);
  }
}

}  // namespace
}  // namespace cairn::plugins
