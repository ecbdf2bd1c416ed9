// The headless host as the real program: requests on standard input, answers on standard output.

#include <gtest/gtest.h>

#include <sstream>

#include "support/run_program.h"
#include "support/temp_dir.h"

namespace cairn::platform {
namespace {

using cairn::testing::ProgramRun;
using cairn::testing::run_program;
using cairn::testing::TempDir;

// Runs the real binary against a home of its own. Googletest builds a new fixture for each test,
// so home_ is new each time too, while several serve calls within one test share it and can see
// what earlier runs stored.
class HeadlessProgram : public ::testing::Test {
 protected:
  ProgramRun serve(const std::string& input) {
    return run_program(
        {CAIRN_NOTE_BINARY, "--headless"}, input,
        {{"XDG_DATA_HOME", (home_ / "data").string()}, {"XDG_CONFIG_HOME", (home_ / "config").string()}});
  }

  // getline drops the newline and still yields a last line that has none, so "a\n" and "a" both
  // give one entry and empty text gives no entries. A check on the exact line ending has to
  // compare the raw output instead.
  static std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> result;
    std::istringstream stream(text);
    for (std::string line; std::getline(stream, line);) result.push_back(line);
    return result;
  }

  TempDir home_;
};

TEST_F(HeadlessProgram, AnswersARequestAndEndsAtEndOfInput) {
  const auto run = serve(R"({"id":1,"cmd":"set_language","args":{"language":"da"}})"
                         "\n");
  EXPECT_EQ(run.out, "{\"id\":1,\"ok\":null}\n");
  EXPECT_EQ(run.exit_code, 0);
}

TEST_F(HeadlessProgram, BadLinesGetErrorsAndTheHostGoesOn) {
  // Nine lines go in and eight answers are expected, because the blank line is passed over without
  // an answer. The last request has no newline, so end of input must also end a line.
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
  // The answers must come in request order. An id is echoed whatever its JSON type, here a string,
  // a number or an object, and is null when the line held no object to take it from.
  EXPECT_EQ(lines(run.out), (std::vector<std::string>{
                                R"({"id":null,"err":"request is not valid JSON"})",
                                R"({"id":null,"err":"request is not a JSON object"})",
                                R"({"id":"a","err":"request has no string `cmd`"})",
                                R"({"id":2,"err":"request has no string `cmd`"})",
                                R"({"id":3,"err":"request `args` is not a JSON object"})",
                                R"({"id":4,"err":"command no_such_command not found"})",
                                R"({"id":5,"err":"invalid args `language` for command `set_language`: command )"
                                R"(set_language missing required key language"})",
                                R"({"id":{"n":6},"ok":null})",
                            }));
  EXPECT_EQ(run.exit_code, 0);
}

TEST_F(HeadlessProgram, EmptyInputEndsCleanly) {
  const auto run = serve("");
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.exit_code, 0);
}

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
}  // namespace cairn::platform
