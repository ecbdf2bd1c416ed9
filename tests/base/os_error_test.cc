#include "base/os_error.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <thread>
#include <vector>

namespace cairn {
namespace {

TEST(OsError, GivesTheSystemsTextForAnErrno) {
  struct Case {
    int error_number;
    const char* text;
  };
  const Case cases[] = {
      {ENOENT, "No such file or directory"}, {EACCES, "Permission denied"},
      {ENOSPC, "No space left on device"},   {EPIPE, "Broken pipe"},
      {123456, "Unknown error 123456"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(os_error_text(c.error_number), c.text);
    EXPECT_EQ(os_error(c.error_number).message, c.text);
  }
}

// Unknown numbers are the ones whose text is formatted afresh each time: with one buffer shared between
// threads, one thread would read another's number.
TEST(OsError, EachThreadGetsItsOwnText) {
  std::vector<std::thread> threads;
  std::vector<int> mismatches(4, 0);
  for (int thread = 0; thread < 4; ++thread) {
    threads.emplace_back([thread, &mismatches] {
      const int error_number = 100000 + thread;
      const std::string expected = "Unknown error " + std::to_string(error_number);
      for (int round = 0; round < 2000; ++round) {
        if (os_error_text(error_number) != expected) ++mismatches[thread];
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(mismatches, std::vector<int>(4, 0));
}

}  // namespace
}  // namespace cairn
