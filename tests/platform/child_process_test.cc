// Child processes: pipes, what the child inherits, its own process group, the group kill with its
// reaping, and a line reader that neither splits nor joins lines at its buffer's edges.

#include "platform/child_process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "documents/fake_docling_root.h"
#include "support/temp_dir.h"

namespace cairn::platform {
namespace {

using cairn::testing::eventually;
using cairn::testing::process_state;

ChildProcess start_shell(const std::string& script) {
  auto child = ChildProcess::start({.argv = {"/bin/sh", "-c", script}, .environment = {}});
  EXPECT_TRUE(child.has_value()) << child.error().message;
  return std::move(child).value();
}

std::vector<std::string> read_all_lines(LineReader& reader) {
  std::vector<std::string> lines;
  while (true) {
    auto line = reader.read_line();
    EXPECT_TRUE(line.has_value());
    if (!line.has_value() || line->empty()) return lines;
    lines.push_back(*line);
  }
}

TEST(ChildProcess, LinesComeBackWholeWhateverTheirLengthAgainstTheBuffer) {
  ChildProcess child = ChildProcess::start({.argv = {"/bin/cat"}, .environment = {}}).value();
  auto input = child.take_stdin();
  auto output = child.take_stdout();
  ASSERT_TRUE(input.has_value() && output.has_value());
  EXPECT_FALSE(child.take_stdin().has_value());

  const std::size_t buffer = LineReader::kBufferBytes;
  std::vector<std::string> sent;
  for (std::size_t length : {std::size_t{0}, std::size_t{1}, buffer - 2, buffer - 1, buffer, buffer + 1, 3 * buffer}) {
    sent.push_back(std::string(length, 'x') + "\n");
  }
  sent.push_back("æ, and no newline at the end");
  std::thread writer([&] {
    for (const std::string& line : sent) EXPECT_TRUE(input->write_all(line).has_value());
    input.reset();  // cat's end of input
  });
  EXPECT_EQ(read_all_lines(*output), sent);
  writer.join();
  EXPECT_EQ(output->read_line().value(), "");  // and it stays ended
  const int status = child.wait();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(child.pid(), -1);
}

TEST(ChildProcess, TheChildLeadsItsOwnGroupAndInheritsOnlyItsThreeStreams) {
  // A descriptor of ours that was opened without close-on-exec.
  const int leaked = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(leaked, 3);
  ChildProcess child = start_shell("test -e /proc/$$/fd/" + std::to_string(leaked) +
                                   " && echo open || echo closed; readlink /proc/$$/fd/2; cut -d' ' -f5 /proc/$$/stat");
  auto output = child.take_stdout();
  const auto lines = read_all_lines(*output);
  ::close(leaked);
  char own_stderr[4096] = {};
  ASSERT_GT(::readlink("/proc/self/fd/2", own_stderr, sizeof own_stderr - 1), 0);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], "closed\n");
  EXPECT_EQ(lines[1], std::string(own_stderr) + "\n");
  EXPECT_EQ(std::stol(lines[2]), child.pid());
  child.wait();
}

TEST(ChildProcess, AGroupKillTakesTheGrandchildrenAndLeavesNoZombie) {
  ChildProcess child = start_shell("sleep 300 & echo $!; wait");
  auto output = child.take_stdout();
  const pid_t grandchild = std::stoi(output->read_line().value());
  const pid_t pid = child.pid();
  child.kill_group_and_reap();
  EXPECT_EQ(child.pid(), -1);
  EXPECT_EQ(process_state(pid), '\0');  // reaped, not a zombie
  EXPECT_TRUE(eventually([&] {
    const char state = process_state(grandchild);
    return state == '\0' || state == 'Z';  // its new parent may not have reaped it yet
  }));
  EXPECT_EQ(output->read_line().value(), "");
  child.kill_group_and_reap();  // nothing left to kill: no signal goes anywhere
  EXPECT_EQ(child.wait(), -1);
}

TEST(ChildProcess, OutputEndsWithTheChildEvenIfAnEscapedDescendantHoldsThePipe) {
  // setsid takes the sleeper out of the group; it keeps the pipe open after the shell has ended.
  ChildProcess child = start_shell("setsid sleep 300 & echo $!; echo done");
  auto output = child.take_stdout();
  const pid_t escaped = std::stoi(output->read_line().value());
  EXPECT_EQ(output->read_line().value(), "done\n");
  EXPECT_EQ(output->read_line().value(), "");
  ::kill(escaped, SIGKILL);
  child.wait();
}

TEST(ChildProcess, WritingToAChildThatEndedFailsWithTheSystemText) {
  ::signal(SIGPIPE, SIG_IGN);
  ChildProcess child = start_shell("exit 0");
  auto input = child.take_stdin();
  child.wait();
  EXPECT_EQ(input->write_all("request\n").error().message, "Broken pipe");
}

TEST(ChildProcess, AProgramThatCannotStartIsRefusedWithTheSystemText) {
  cairn::testing::TempDir folder;
  std::ofstream(folder / "not-executable") << "#!/bin/sh\n";
  struct Case {
    const char* name;
    std::string program;
    std::string error;
  };
  const Case cases[] = {
      {"missing", (folder / "missing").string(), "No such file or directory"},
      {"not executable", (folder / "not-executable").string(), "Permission denied"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto child = ChildProcess::start({.argv = {c.program}, .environment = {}});
    ASSERT_FALSE(child.has_value());
    EXPECT_EQ(child.error().message, c.error);
  }
}

TEST(ChildProcess, AnEnvironmentReplacesOurs) {
  ChildProcess child =
      ChildProcess::start({.argv = {"/usr/bin/env"}, .environment = std::vector<std::string>{"ONLY=this"}}).value();
  auto output = child.take_stdout();
  EXPECT_EQ(read_all_lines(*output), std::vector<std::string>{"ONLY=this\n"});
  child.wait();
}

}  // namespace
}  // namespace cairn::platform
