/*
 * Checks how read_command_args handles the `input` record of ai_assistant_ask: a bad shape must
 * give the exact error text, and a good one must come out as a typed AskInput. Both tests look up
 * the command's spec in the table and pass it with the readers from ask_readers, without running a
 * handler.
 */
#include <gtest/gtest.h>

#include "app/command_args.h"
#include "app/command_table.h"
#include "assistant/records.h"

namespace cairn::app {
namespace {

// The key has to equal the argument's name, `input`, for the reader to be applied to it.
RecordReaders ask_readers() { return {{"input", record_reader(assistant::read_ask_input)}}; }

TEST(AskInputArgs, ABadInputRejectsTheCommandWithTheArgumentErrorText) {
  const CommandSpec* spec = find_command("ai_assistant_ask");
  ASSERT_NE(spec, nullptr);
  struct Case {
    const char* name;
    const char* args;
    const char* message;
  };
  // Each text is valid JSON, so the rejection comes from reading the arguments and not from
  // json::parse.
  const Case cases[] = {
      {"no question", R"({"input":{"mode":"ask","useContext":true}})",
       "invalid args `input` for command `ai_assistant_ask`: missing field `question`"},
      {"a catalog note without id",
       R"({"input":{"question":"q","mode":"ask","useContext":true,"catalog":{"notes":[{"title":"t"}]}}})",
       "invalid args `input` for command `ai_assistant_ask`: missing field `id`"},
      {"input as text", R"({"input":"q"})",
       R"(invalid args `input` for command `ai_assistant_ask`: invalid type: string "q", expected struct AskInput)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto args = read_command_args(*spec, json::parse(c.args), ask_readers());
    ASSERT_FALSE(args.has_value());
    EXPECT_EQ(args.error().message, c.message);
  }
}

TEST(AskInputArgs, AGoodInputReachesTheHandlerAsAnAskInput) {
  const CommandSpec* spec = find_command("ai_assistant_ask");
  ASSERT_NE(spec, nullptr);
  // The extra key `x` must not cause a rejection.
  auto args = read_command_args(
      *spec, json::parse(R"({"input":{"question":"Hvornår?","mode":"summarize","useContext":false,"x":1}})"),
      ask_readers());
  ASSERT_TRUE(args.has_value()) << args.error().message;
  const auto& input = args->record<assistant::AskInput>("input");
  EXPECT_EQ(input.question, "Hvornår?");
  EXPECT_EQ(input.mode, "summarize");
  EXPECT_FALSE(input.use_context);
}

}  // namespace
}  // namespace cairn::app
