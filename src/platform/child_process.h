#pragma once

// Child processes: a program started in a process group of its own, with its standard input and
// standard output on pipes to us, its standard error shared with ours and no other descriptor of
// ours. It is stopped as a whole group, so whatever it started in turn ends with it.
//
// ChildProcess owns the process until it is reaped: its destructor kills the group and waits for the
// child, so no stopped child is left as a zombie. A reaped child's id is never used again by this
// object, so a later kill cannot reach another process that was given the same id. The pipe ends are
// taken out of it and live on their own (PipeWriter, LineReader).
//
// None of the three classes is safe for concurrent use of one object; different objects may be used
// on different threads. Writing to a pipe whose reader has gone fails with EPIPE only if the process
// ignores SIGPIPE, as the application does from its first line on.

#include <sys/types.h>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/line_reader.h"
#include "base/result.h"
#include "base/unique_fd.h"

namespace cairn::platform {

// The write end of a pipe to a child's standard input. Closing it (destruction) is the child's end of
// input.
class PipeWriter {
 public:
  explicit PipeWriter(UniqueFd fd) : fd_(std::move(fd)) {}

  // Writes every byte, however many writes that takes; fails with the system's text ("Broken pipe"
  // once nobody reads the other end).
  Result<void> write_all(std::string_view bytes);

 private:
  UniqueFd fd_;
};

// Reads a child's standard output one line at a time through a buffer of kBufferBytes.
class LineReader {
 public:
  static constexpr std::size_t kBufferBytes = 8192;

  // `exit_fd`, when valid, becomes readable once the writing process has ended (a process fd); the
  // reader owns both descriptors.
  LineReader(UniqueFd fd, UniqueFd exit_fd);

  // The next line with its "\n"; the rest of the output when it ends without one; "" at the end of
  // output. The output also counts as ended when the writing process has ended and nothing more is
  // waiting in the pipe: a descendant that left the process group and still holds the pipe open
  // cannot keep the reader waiting for ever. A line is as long as the writer makes it.
  Result<std::string> read_line();

 private:
  UniqueFd fd_;
  UniqueFd exit_fd_;
  // Reads fd_; moving the descriptors above keeps their numbers, so it stays valid across moves.
  cairn::LineReader lines_;
};

struct ChildProgram {
  // argv[0] is the path of the program, used as it is (no search in PATH).
  std::vector<std::string> argv;
  // "NAME=value" entries; none means the child gets our own environment.
  std::optional<std::vector<std::string>> environment;
};

class ChildProcess {
 public:
  // Starts the program in a new process group led by the child, in our working folder, with SIGPIPE
  // at its default and no signal blocked. Fails with the system's text (for example "No such file or
  // directory" or "Permission denied") when the program cannot be started.
  static Result<ChildProcess> start(const ChildProgram& program);

  ~ChildProcess() { kill_group_and_reap(); }
  ChildProcess(ChildProcess&& other) noexcept;
  ChildProcess& operator=(ChildProcess&& other) noexcept;

  // The child's process id, which is also its process group's id; -1 once it has been reaped.
  pid_t pid() const { return pid_; }

  // The pipe ends, each handed out once; nothing the second time.
  std::optional<PipeWriter> take_stdin();
  std::optional<LineReader> take_stdout();

  // Kills every process of the child's group with SIGKILL, then waits for the child. Harmless once
  // the child has been reaped. The group id stays reserved until the wait, so the kill cannot reach
  // a stranger's group.
  void kill_group_and_reap();

  // Waits for the child to end by itself and reaps it; returns its wait status (as waitpid gives it),
  // or -1 when it had been reaped already.
  int wait();

 private:
  ChildProcess(pid_t pid, PipeWriter input, LineReader output);

  pid_t pid_ = -1;
  std::optional<PipeWriter> stdin_;
  std::optional<LineReader> stdout_;
};

}  // namespace cairn::platform
