// The requests the page posts over the bridge, read before any command sees them.

#include "shell/page_bridge.h"

#include <gtest/gtest.h>

#include <string>

namespace cairn::shell {
namespace {

std::string nested_arrays(std::size_t levels) { return std::string(levels, '[') + std::string(levels, ']'); }

TEST(BridgeMessage, ANestedRequestIsReadUpToTheDepthLimitAndRefusedBeyondIt) {
  // Arguments are moved on to the command, written into answers and copied: each recurses per level.
  const std::string kTooDeep = "request is not a JSON object: nested deeper than 512 levels";
  struct Case {
    const char* name;
    std::string text;
    std::string error;  // empty: read
  };
  const Case cases[] = {
      {"arguments a million levels deep", R"({"id":1,"cmd":"c","args":{"a":)" + nested_arrays(1'000'000) + "}}",
       kTooDeep},
      {"an id a million levels deep", R"({"id":)" + nested_arrays(1'000'000) + R"(,"cmd":"c"})", kTooDeep},
      {"a message that is only nesting", nested_arrays(1'000'000), kTooDeep},
      {"one level past the limit", R"({"id":1,"cmd":"c","args":{"a":)" + nested_arrays(511) + "}}", kTooDeep},
      {"at the limit", R"({"id":1,"cmd":"c","args":{"a":)" + nested_arrays(510) + "}}", ""},
      {"broken text keeps its plain refusal", R"({"id":1,"cmd":)", "request is not a JSON object"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto message = parse_bridge_message(c.text);
    if (c.error.empty()) {
      ASSERT_TRUE(message.has_value()) << message.error().message;
      EXPECT_EQ(message->id, 1u);
      EXPECT_EQ(message->cmd, "c");
      EXPECT_EQ(message->args.dump(), R"({"a":)" + nested_arrays(510) + "}");
    } else {
      ASSERT_FALSE(message.has_value());
      EXPECT_EQ(message.error().message, c.error);
    }
  }
}

}  // namespace
}  // namespace cairn::shell
