// The headless host as the real program: requests on standard input, answers on standard output.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "headless_program.h"

namespace cairn::host {
namespace {

// A command without a result still gets an answer, with a null "ok", and the end of input is a
// normal exit with code 0.
TEST_F(HeadlessProgram, AnswersARequestAndEndsAtEndOfInput) {
  const auto run = serve(R"({"id":1,"cmd":"set_language","args":{"language":"da"}})"
                         "\n");
  EXPECT_EQ(run.out, "{\"id\":1,\"ok\":null}\n");
  EXPECT_EQ(run.exit_code, 0);
}

// Each bad line fails at a different stage: parsing, being an object, a string cmd, an object
// args, a known command, a required key. Nine lines go in and eight answers come out, because the
// empty line is skipped without an answer.
TEST_F(HeadlessProgram, BadLinesGetErrorsAndTheHostGoesOn) {
  const auto run = serve(
      "not json\n"
      "[1,2]\n"
      "\n"
      R"({"id":"a"})"
      "\n"
      R"({"id":2,"cmd":7})"
      "\n"
      R"({"id":3,"cmd":"set_language","args":[]})"
      "\n"
      R"({"id":4,"cmd":"no_such_command","args":{}})"
      "\n"
      R"({"id":5,"cmd":"set_language","args":{}})"
      "\n"
      R"({"id":{"n":6},"cmd":"set_language","args":{"language":"en"}})");  // no newline at the end
  // The id can be echoed only once the line has parsed as an object, so the first two answers
  // carry null and the later errors carry their request's own id. The last answer shows that a
  // final line without a newline is still handled.
  EXPECT_EQ(lines(run.out), (std::vector<std::string>{
                                R"({"id":null,"err":"request is not valid JSON"})",
                                R"({"id":null,"err":"request is not a JSON object"})",
                                R"({"id":"a","err":"request has no string `cmd`"})",
                                R"({"id":2,"err":"request has no string `cmd`"})",
                                R"({"id":3,"err":"request `args` is not a JSON object"})",
                                R"({"id":4,"err":"command no_such_command not found"})",
                                // NOLINTNEXTLINE(bugprone-suspicious-missing-comma): one reply line, split to fit.
                                R"({"id":5,"err":"invalid args `language` for command `set_language`: command )"
                                R"(set_language missing required key language"})",
                                R"({"id":{"n":6},"ok":null})",
                            }));
  EXPECT_EQ(run.exit_code, 0);
}

// Answers are compared as text because a parse and a rewrite would lose what is tested: 1.50 would
// become 1.5, and 18446744073709551617 is 2^64 + 1, one step past what an unsigned 64-bit integer
// can wrap to zero.
TEST_F(HeadlessProgram, EchoesTheIdAsItsTextCame) {
  // The answer's id is the request's text of it, byte for byte, without the white space around it.
  const struct {
    // Used only in the failure trace, to tell which case went wrong.
    const char* name;
    std::string line;
    std::string answer;
  } cases[] = {
      {"trailing zero", R"({"id":1.50,"cmd":"set_language","args":{"language":"da"}})", R"({"id":1.50,"ok":null})"},
      {"exponent", R"({"id":1e2,"cmd":"set_language","args":{"language":"da"}})", R"({"id":1e2,"ok":null})"},
      {"beyond 64 bits", R"({"id":18446744073709551617,"cmd":"set_language","args":{"language":"da"}})",
       R"({"id":18446744073709551617,"ok":null})"},
      {"text", R"({"id":"x","cmd":"set_language","args":{"language":"da"}})", R"({"id":"x","ok":null})"},
      {"null", R"({"id":null,"cmd":"set_language","args":{"language":"da"}})", R"({"id":null,"ok":null})"},
      {"escapes kept as written", R"({"id":"\u00e6\/\"}","cmd":"set_language","args":{"language":"da"}})",
       R"({"id":"\u00e6\/\"}","ok":null})"},
      {"object with white space inside", R"({"id":{"id" : [1.0, -0E0]},"cmd":"set_language","args":{"language":"da"}})",
       R"({"id":{"id" : [1.0, -0E0]},"ok":null})"},
      {"white space around", "{ \"id\" :\t2.50 ,\"cmd\":\"set_language\",\"args\":{\"language\":\"da\"}}",
       R"({"id":2.50,"ok":null})"},
      {"after look-alikes, its key escaped",
       R"({"args":{"id":1,"language":"da"},"cmd":"set_language","x":"\"id\":2","\u0069d":3.0})",
       R"({"id":3.0,"ok":null})"},
      {"error answer", R"({"id":4.00,"cmd":7})", R"({"id":4.00,"err":"request has no string `cmd`"})"},
  };
  std::string input;
  // All cases go through one run, so answer i belongs to case i only as long as every line gets
  // exactly one answer.
  for (const auto& c : cases) input += c.line + "\n";
  const auto run = serve(input);
  EXPECT_EQ(run.exit_code, 0);
  // The commands run on the main thread, so the answers come in the order of the lines.
  const auto answers = lines(run.out);
  // Fatal, because the loop below uses the answer's index to reach into cases and would run past
  // the array if there were too many answers.
  ASSERT_EQ(answers.size(), std::size(cases));
  for (std::size_t i = 0; i < answers.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    EXPECT_EQ(answers[i], cases[i].answer);
  }
}

// Two deep lines are refused, one in its id and one inside args, then a line exactly at the limit
// and an ordinary one are answered. That the last two get through shows that the refusals neither
// ended the program nor lost its place in the input.
TEST_F(HeadlessProgram, DeeplyNestedLinesAreRefusedAndTheHostGoesOn) {
  // Copying or writing a parsed value recurses once per level: a million levels ran off the stack.
  const std::string deep_arrays = std::string(1'000'000, '[') + std::string(1'000'000, ']');
  std::string deep_objects;
  for (int level = 0; level < 1'000'000; ++level) deep_objects += R"({"a":)";
  // The brackets are balanced around a plain 1, so depth is the only thing wrong with the value.
  deep_objects += "1" + std::string(1'000'000, '}');
  // The whole line may be 512 levels deep: the object itself and an id 511 levels deep.
  const std::string id_at_the_limit = std::string(511, '[') + std::string(511, ']');
  // The second line closes args and the request after the deep schema, so it too would be valid
  // JSON if it were shallower.
  const auto run =
      serve(R"({"id":)" + deep_arrays + R"(,"cmd":"set_language","args":{"language":"da"}})" + "\n" +
            R"({"id":2,"cmd":"ai_pedel_interpret","args":{"system":"s","request":"r","schema":)" + deep_objects +
            "}}\n" + R"({"id":)" + id_at_the_limit + R"(,"cmd":"set_language","args":{"language":"da"}})" + "\n" +
            R"({"id":4,"cmd":"set_language","args":{"language":"en"}})" + "\n");
  // The second answer has a null id although its line says 2: a line that is too deep is refused
  // whole, before its id is taken. The third must return all 511 levels of its id unchanged.
  EXPECT_EQ(lines(run.out), (std::vector<std::string>{
                                R"({"id":null,"err":"request is not valid JSON: nested deeper than 512 levels"})",
                                R"({"id":null,"err":"request is not valid JSON: nested deeper than 512 levels"})",
                                R"({"id":)" + id_at_the_limit + R"(,"ok":null})",
                                R"({"id":4,"ok":null})",
                            }));
  EXPECT_EQ(run.exit_code, 0);
}

// No input at all is the same as the end of input: nothing is written, not even an empty line, and
// the exit code is 0.
TEST_F(HeadlessProgram, EmptyInputEndsCleanly) {
  const auto run = serve("");
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.exit_code, 0);
}

// Checks that no answer is lost when many lines arrive together and the input ends right behind
// them. Only the number of answers is compared, not their ids.
TEST_F(HeadlessProgram, ManyRequestsAreAllAnswered) {
  std::string input;
  for (int id = 0; id < 500; ++id) {
    input += R"({"id":)" + std::to_string(id) + R"(,"cmd":"set_language","args":{"language":"da"}})" + "\n";
  }
  const auto run = serve(input);
  EXPECT_EQ(lines(run.out).size(), 500u);
  EXPECT_EQ(run.exit_code, 0);
}

}  // namespace
}  // namespace cairn::host
