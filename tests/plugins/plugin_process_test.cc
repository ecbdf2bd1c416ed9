// The process plugin's restart: the arguments it starts again with, and the fresh image it starts in.

#include "plugins/plugin_process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

namespace cairn::plugins {
namespace {

// An argument ends at each NUL byte, so two NULs in a row after "a b" give an empty last argument,
// which must survive the restart.
TEST(RestartArguments, ReadFromTheKernelsCommandLine) {
  const struct {
    const char* name;
    // The first case passes a length because a view made from a plain literal would stop at its
    // first NUL: 10 + 1 + 3 + 1 + 1 = 16 bytes.
    std::string_view cmdline;
    std::vector<std::string> expected;
    const char* error;
  } cases[] = {
      {"arguments with spaces and an empty one",
       std::string_view("cairn-note\0a b\0\0", 16),
       {"cairn-note", "a b", ""},
       nullptr},
      {"the program alone", std::string_view("cairn-note\0", 11), {"cairn-note"}, nullptr},
      {"nothing", "", {}, "the command line is empty"},
      {"cut short", "cairn-note", {}, "the command line does not end with a NUL byte"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto argv = parse_command_line(c.cmdline);
    if (c.error != nullptr) {
      ASSERT_FALSE(argv.has_value());
      EXPECT_EQ(argv.error().message, c.error);
    } else {
      ASSERT_TRUE(argv.has_value()) << argv.error().message;
      EXPECT_EQ(*argv, c.expected);
    }
  }
}

TEST(RestartImage, StartsWithItsArgumentsAndWithoutTheOldDescriptors) {
  int pipe_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);
  // A successful exec replaces the whole process, so it runs in a child and the test itself lives
  // on.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::dup2(pipe_fds[1], STDOUT_FILENO);
    // A descriptor the old image left open without close-on-exec.
    ::dup2(::open("/dev/null", O_RDONLY), 77);
    // The call returns only on failure. Its message then goes into the pipe, where it spoils the
    // expected output. The second "sh" is the script's $0, which makes "a" and "b c" $1 and $2.
    const Error failure = exec_with_fresh_descriptors(
        "/bin/sh", {"sh", "-c", "if [ -e /proc/self/fd/77 ]; then echo open; else echo closed; fi; echo \"$1|$2\"",
                    "sh", "a", "b c"});
    (void)!::write(STDOUT_FILENO, failure.message.data(), failure.message.size());
    ::_exit(3);
  }
  ::close(pipe_fds[1]);
  std::string output;
  char buffer[256];
  // Reading ends when no write end is left open, which is why the parent closed its own copy
  // first.
  for (ssize_t count; (count = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0;) output.append(buffer, count);
  ::close(pipe_fds[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  EXPECT_EQ(output, "closed\na|b c\n");
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST(RestartImage, AFailedStartLeavesTheProcessRunning) {
  // No fork is needed here, because exec fails on the missing path and control comes back.
  const Error failure = exec_with_fresh_descriptors("/nonexistent/cairn-note", {"cairn-note"});
  EXPECT_EQ(failure.message, "could not restart: No such file or directory");
  // Standard output still works: nothing was closed.
  EXPECT_GE(::fcntl(STDOUT_FILENO, F_GETFD), 0);
}

}  // namespace
}  // namespace cairn::plugins
