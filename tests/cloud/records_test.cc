/*
 * Pins how read_chat_turns and read_attachments turn a JSON array into typed records, and the
 * exact message each gives when it cannot. Both answer with a whole vector or one error, so
 * has_value is asserted before either side is read. The input is parsed beforehand, so the cases
 * probe the shape of the JSON, not its syntax.
 */
#include "cloud/records.h"

#include <gtest/gtest.h>

namespace cairn::cloud {
namespace {

// Key order is free: the last turn gives text before role and still equals its ChatTurn.
TEST(ChatRecords, ReadTurnsAndIgnoreUnknownKeys) {
  const auto turns = read_chat_turns(json::parse(
      R"([{"role":"system","text":"Regel","id":7},{"role":"user","text":"Hej"},{"text":"Svar","role":"assistant"}])"));
  ASSERT_TRUE(turns.has_value()) << turns.error().message;
  const std::vector<ChatTurn> expected = {
      {.role = "system", .text = "Regel"}, {.role = "user", .text = "Hej"}, {.role = "assistant", .text = "Svar"}};
  EXPECT_EQ(*turns, expected);

  // In the raw string \n is a JSON escape, which json::parse turns into the real line break of the
  // expected title. An empty text counts as present, unlike a missing one.
  const auto attachments = read_attachments(json::parse(R"([{"title":"Møde\nreferat","text":"","id":"n1"}])"));
  ASSERT_TRUE(attachments.has_value()) << attachments.error().message;
  const std::vector<Attachment> expected_attachments = {{.title = "Møde\nreferat", .text = ""}};
  EXPECT_EQ(*attachments, expected_attachments);
}

// A valid element ahead of the bad one does not help: the list with a good user turn and then an
// array still gives only the error.
TEST(ChatRecords, OneBadElementFailsTheWholeList) {
  const struct {
    const char* name;
    const char* input;
    // Picks the reader: true for read_attachments, false for read_chat_turns.
    bool attachments;
    const char* reason;
  } cases[] = {
      {"attachment without text", R"([{"title":"a","text":"x"},{"title":"b"}])", true, "missing field `text`"},
      {"attachment that is null", R"([null])", true, "invalid type: null, expected struct Attachment"},
      {"title of another type", R"([{"title":1,"text":"x"}])", true, "invalid type: integer `1`, expected a string"},
      {"attachments not a list", R"({"title":"a","text":"x"})", true, "invalid type: map, expected a sequence"},
      {"attachment as an array of its fields", R"([["a","x"]])", true,
       "invalid type: sequence, expected struct Attachment"},
      {"turn that is a text", R"(["Hej"])", false, "invalid type: string \"Hej\", expected struct ChatTurn"},
      {"turn as an array of its fields", R"([{"role":"user","text":"Hej"},["assistant","Svar"]])", false,
       "invalid type: sequence, expected struct ChatTurn"},
      {"turn as an empty array", R"([[]])", false, "invalid type: sequence, expected struct ChatTurn"},
      {"turn without role", R"([{"text":"Hej"}])", false, "missing field `role`"},
      {"turn text null", R"([{"role":"user","text":null}])", false, "invalid type: null, expected a string"},
      {"turns not a list", R"("Hej")", false, "invalid type: string \"Hej\", expected a sequence"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const json input = json::parse(c.input);
    if (c.attachments) {
      const auto read = read_attachments(input);
      ASSERT_FALSE(read.has_value());
      EXPECT_EQ(read.error().message, c.reason);
    } else {
      const auto read = read_chat_turns(input);
      ASSERT_FALSE(read.has_value());
      EXPECT_EQ(read.error().message, c.reason);
    }
  }
}

}  // namespace
}  // namespace cairn::cloud
