/*
 * Checks that log lines come out whole and prefixed, first through an in-process capture and then
 * through the real standard error. A ScopedLogCapture takes lines for as long as it lives, and the
 * innermost one wins. The threaded test uses no capture: it points descriptor 2 at a file, lets
 * the threads write, restores the descriptor and only then counts the lines.
 */
#include "base/log.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/temp_dir.h"

namespace cairn {
namespace {

TEST(Log, CaptureTakesExactLinesWithTheirPrefixes) {
  ScopedLogCapture capture;
  log_line(kShellLog, "shortcut registration failed: no X11 display");
  log_line(kSemanticLog, "model ready");
  // An empty message still makes a line: the prefix and its trailing space.
  log_line(kShellLog, "");
  EXPECT_EQ(capture.lines(), (std::vector<std::string>{
                                 "[Cairn] shortcut registration failed: no X11 display",
                                 "[Cairn semantic] model ready",
                                 "[Cairn] ",
                             }));
}

TEST(Log, InnerCaptureTakesLinesUntilItGoes) {
  ScopedLogCapture outer;
  log_line(kShellLog, "one");
  {
    ScopedLogCapture inner;
    log_line(kShellLog, "two");
    EXPECT_EQ(inner.lines(), std::vector<std::string>{"[Cairn] two"});
  }
  log_line(kShellLog, "three");
  EXPECT_EQ(outer.lines(), (std::vector<std::string>{"[Cairn] one", "[Cairn] three"}));
}

// Points standard error at a file for the life of the object.
class StderrToFile {
 public:
  // Keeps a duplicate of the old standard error, the only way back once dup2 has replaced
  // descriptor 2.
  explicit StderrToFile(const std::filesystem::path& path) : saved_(dup(STDERR_FILENO)) {
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    dup2(fd, STDERR_FILENO);
    // Descriptor 2 now refers to the same open file, so the first descriptor is no longer needed.
    close(fd);
  }
  ~StderrToFile() {
    dup2(saved_, STDERR_FILENO);
    close(saved_);
  }

 private:
  int saved_;
};

TEST(Log, LinesFromManyThreadsNeverInterleaveOnStandardError) {
  testing::TempDir dir;
  constexpr int kThreads = 8;
  constexpr int kLinesEach = 300;
  // Long enough that a line written in pieces would be split by another thread's piece.
  const std::string text(200, 'x');
  {
    StderrToFile redirect(dir / "stderr.txt");
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        std::string_view prefix = t % 2 == 0 ? kShellLog : kSemanticLog;
        for (int i = 0; i < kLinesEach; ++i) log_line(prefix, text);
      });
    }
    // Joining inside the block keeps the redirection in place until the last line is written.
    for (std::thread& thread : threads) thread.join();
  }

  std::ifstream in(dir / "stderr.txt");
  int shell_lines = 0;
  int semantic_lines = 0;
  std::string line;
  while (std::getline(in, line)) {
    if (line == "[Cairn] " + text) {
      ++shell_lines;
    } else if (line == "[Cairn semantic] " + text) {
      ++semantic_lines;
    } else {
      ADD_FAILURE() << "torn line: " << line;
      break;
    }
  }
  // Even thread numbers use the shell prefix and odd ones the semantic: 8 / 2 * 300 = 1200 lines
  // of each, so a lost line fails too.
  EXPECT_EQ(shell_lines, kThreads / 2 * kLinesEach);
  EXPECT_EQ(semantic_lines, kThreads / 2 * kLinesEach);
}

}  // namespace
}  // namespace cairn
