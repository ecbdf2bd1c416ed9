/*
 * Writes send-log entries into temporary folders and reads the log back, fixing its exact form:
 * one compact JSON object per line, keys sorted, appended to cloud-ai-audit.jsonl. The tail tests
 * write that file by hand instead, so that they can hold broken lines, and expect the newest line
 * first. Where a folder is asked for, an Error can stand in its place, and its message comes back
 * to the caller.
 */
#include "cloud/send_log.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "support/fake_clock.h"
#include "support/file_text.h"
#include "support/temp_dir.h"

namespace cairn::cloud {
namespace {

using testing::FakeClock;
using testing::TempDir;

using cairn::testing::read_file;

// Binary mode keeps the bytes as given. The stream is a temporary, so the file is closed and
// complete when the statement ends.
void write_file(const std::filesystem::path& path, std::string_view content) {
  std::ofstream(path, std::ios::binary) << content;
}

TEST(SendLog, AppendsOneSortedCompactLinePerQuestion) {
  TempDir folder;
  const FakeClock clock(1767225600123);
  // The line break and the quotes in the titles must be escaped, or the entry would not stay one
  // valid line. The 30000 characters of text show up in the log only as a count.
  const std::vector<Attachment> notes = {{"Møde\nreferat", std::string(30000, 'x')}, {"Tom \"note\"", ""}};
  ASSERT_TRUE(write_send_log_entry(folder.path(), {Provider::kOpenRouter, "openrouter/free", 42, false}, notes, clock)
                  .has_value());
  ASSERT_TRUE(write_send_log_entry(folder.path(), {Provider::kOpenAi, "gpt-5", 7, true}, {}, clock).has_value());
  EXPECT_EQ(read_file(folder / "cloud-ai-audit.jsonl"),
            "{\"model\":\"openrouter/free\",\"notes\":[{\"chars\":30000,\"title\":\"Møde\\nreferat\"},{\"chars\":0,"
            "\"title\":\"Tom \\\"note\\\"\"}],\"provider\":\"openrouter\",\"questionChars\":42,\"totalChars\":30000,"
            "\"ts\":1767225600123,\"web\":false}\n"
            "{\"model\":\"gpt-5\",\"notes\":[],\"provider\":\"openai\",\"questionChars\":7,\"totalChars\":0,"
            "\"ts\":1767225600123,\"web\":true}\n");
}

TEST(SendLog, TimeBeforeTheEpochIsZero) {
  EXPECT_EQ(send_log_entry({Provider::kGemini, "m", 1, false}, {}, -5)["ts"], 0);
}

TEST(SendLog, FailsWithTheSystemsTextWhenTheLineCannotBeWritten) {
  TempDir folder;
  const FakeClock clock;
  // The write does not create a folder that is not there; it fails instead.
  const auto missing = write_send_log_entry(folder / "gone", {Provider::kOpenAi, "gpt-5", 1, false}, {}, clock);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().message, "No such file or directory");

  const auto no_folder =
      write_send_log_entry(Error{"no data folder"}, {Provider::kOpenAi, "gpt-5", 1, false}, {}, clock);
  ASSERT_FALSE(no_folder.has_value());
  EXPECT_EQ(no_folder.error().message, "no data folder");
}

TEST(SendLogTail, GivesTheNewestReadableLinesFirst) {
  struct Case {
    const char* name;
    std::string content;
    std::uint64_t limit;
    const char* tail;
  };
  // The nested case has matching brackets, but a reader that recurses once per level would exhaust
  // its stack on it, so it has to be skipped like a broken line. The second case also shows that
  // the last line counts without a newline at its end.
  const Case cases[] = {
      {"limit 0 gives the newest", "{\"a\":1}\n{\"a\":2}\n", 0, R"([{"a":2}])"},
      {"a cut middle line is skipped", "{\"a\":1}\n{\"a\":\n{\"a\":3}", 10, R"([{"a":3},{"a":1}])"},
      {"line ends with carriage returns", "{\"a\":1}\r\n{\"a\":2}\r\n", 10, R"([{"a":2},{"a":1}])"},
      {"a line of bad UTF-8 hides nothing else", "{\"a\":1}\n{\"t\":\"\xff\"}\n{\"a\":3}\n", 10,
       R"([{"a":3},{"a":1}])"},
      {"any JSON value counts", "7\n\"s\"\n\n  [1]  \n", 10, R"([[1],"s",7])"},
      {"a line nested a million levels deep is skipped",
       "{\"a\":1}\n" + std::string(1'000'000, '[') + std::string(1'000'000, ']') + "\n{\"a\":3}\n", 10,
       R"([{"a":3},{"a":1}])"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir folder;
    write_file(folder / "cloud-ai-audit.jsonl", c.content);
    const auto tail = send_log_tail(folder.path(), c.limit);
    ASSERT_TRUE(tail.has_value());
    EXPECT_EQ(tail->dump(), c.tail);
  }
}

TEST(SendLogTail, KeepsAtMostFiftyAndIsEmptyWithoutAFile) {
  TempDir folder;
  // A log that was never written reads as empty, not as an error.
  EXPECT_EQ(send_log_tail(folder.path(), 5)->dump(), "[]");
  std::string lines;
  // The lines hold 0 to 59. A limit of 500 is held to 50, so the tail runs from 59 down to 10.
  for (int i = 0; i < 60; ++i) lines += std::to_string(i) + "\n";
  write_file(folder / "cloud-ai-audit.jsonl", lines);
  const auto tail = send_log_tail(folder.path(), 500);
  ASSERT_EQ(tail->size(), 50u);
  EXPECT_EQ(tail->front(), 59);
  EXPECT_EQ(tail->back(), 10);
  EXPECT_EQ(send_log_tail(Error{"no data folder"}, 5).error().message, "no data folder");
}

}  // namespace
}  // namespace cairn::cloud
