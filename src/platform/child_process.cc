#include "platform/child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "base/os_error.h"

extern char** environ;

namespace cairn::platform {
namespace {

// Moves a pipe end that landed on 0, 1 or 2 (possible when we run without a standard stream) above
// them, so that the child's dup2 of one end cannot overwrite another.
UniqueFd above_standard_streams(UniqueFd fd) {
  if (fd.get() > STDERR_FILENO) return fd;
  return UniqueFd(::fcntl(fd.get(), F_DUPFD_CLOEXEC, STDERR_FILENO + 1));
}

struct Pipe {
  UniqueFd read_end;
  UniqueFd write_end;
};

// Both ends close on exec: only the dup2 copies reach the child.
Result<Pipe> make_pipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return os_error(errno);
  Pipe pipe{above_standard_streams(UniqueFd(fds[0])), above_standard_streams(UniqueFd(fds[1]))};
  if (!pipe.read_end.valid() || !pipe.write_end.valid()) return os_error(errno);
  return pipe;
}

std::vector<char*> pointers_of(std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  pointers.reserve(texts.size() + 1);
  for (std::string& text : texts) pointers.push_back(text.data());
  pointers.push_back(nullptr);
  return pointers;
}

// Owns the spawn attributes and file actions for the length of one start.
class SpawnSetup {
 public:
  SpawnSetup(int child_stdin, int child_stdout) {
    posix_spawn_file_actions_init(&actions_);
    posix_spawn_file_actions_adddup2(&actions_, child_stdin, STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions_, child_stdout, STDOUT_FILENO);
    // Descriptors that some library opened without close-on-exec must not leak into the child either.
    posix_spawn_file_actions_addclosefrom_np(&actions_, STDERR_FILENO + 1);
    posix_spawnattr_init(&attributes_);
    // Group 0: the child leads a new group whose id is its own pid.
    posix_spawnattr_setpgroup(&attributes_, 0);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attributes_, &none);
    // We ignore SIGPIPE; an ignored signal would stay ignored across exec.
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigdefault(&attributes_, &defaults);
    posix_spawnattr_setflags(&attributes_, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions_);
    posix_spawnattr_destroy(&attributes_);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;

  const posix_spawn_file_actions_t* actions() const { return &actions_; }
  const posix_spawnattr_t* attributes() const { return &attributes_; }

 private:
  posix_spawn_file_actions_t actions_;
  posix_spawnattr_t attributes_;
};

}  // namespace

Result<void> PipeWriter::write_all(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd_.get(), bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return os_error(errno);
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return {};
}

LineReader::LineReader(UniqueFd fd, UniqueFd exit_fd)
    : fd_(std::move(fd)),
      exit_fd_(std::move(exit_fd)),
      lines_(fd_.get(), {.ending = LineEnding::kNewlineKept,
                         .read_bytes = kBufferBytes,
                         .second_fd = exit_fd_.get(),
                         .second = SecondFd::kWriterEnded}) {}

Result<std::string> LineReader::read_line() {
  std::string line;
  auto status = lines_.next(line);
  if (!status.has_value()) return status.error();
  return line;
}

ChildProcess::ChildProcess(pid_t pid, PipeWriter input, LineReader output)
    : pid_(pid), stdin_(std::move(input)), stdout_(std::move(output)) {}

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)), stdin_(std::move(other.stdin_)), stdout_(std::move(other.stdout_)) {
  other.stdin_.reset();
  other.stdout_.reset();
}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
  if (this != &other) {
    kill_group_and_reap();
    pid_ = std::exchange(other.pid_, -1);
    stdin_ = std::move(other.stdin_);
    stdout_ = std::move(other.stdout_);
    other.stdin_.reset();
    other.stdout_.reset();
  }
  return *this;
}

Result<ChildProcess> ChildProcess::start(const ChildProgram& program) {
  if (program.argv.empty()) return Error{"no program to start"};
  auto input = make_pipe();
  if (!input.has_value()) return input.error();
  auto output = make_pipe();
  if (!output.has_value()) return output.error();
  std::vector<std::string> arguments = program.argv;
  std::vector<std::string> environment = program.environment.value_or(std::vector<std::string>{});
  std::vector<char*> argv = pointers_of(arguments);
  std::vector<char*> envp = pointers_of(environment);
  pid_t pid = -1;
  int started = 0;
  {
    SpawnSetup setup(input->read_end.get(), output->write_end.get());
    // glibc's posix_spawn reports a failed exec as its result, so a missing program fails here.
    started = ::posix_spawn(&pid, argv[0], setup.actions(), setup.attributes(), argv.data(),
                            program.environment.has_value() ? envp.data() : environ);
  }
  // The child's ends are the child's alone now: we must not hold its input open or its output's writer.
  input->read_end = UniqueFd();
  output->write_end = UniqueFd();
  if (started != 0) return os_error(started);
  // Without a process fd (an old kernel) the reader waits for the pipe alone. The system call is made
  // directly: glibc 2.36 declares its wrapper without C linkage for C++. The fd closes on exec.
  UniqueFd exit_fd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
  return ChildProcess(pid, PipeWriter(std::move(input->write_end)),
                      LineReader(std::move(output->read_end), std::move(exit_fd)));
}

std::optional<PipeWriter> ChildProcess::take_stdin() { return std::exchange(stdin_, std::nullopt); }

std::optional<LineReader> ChildProcess::take_stdout() { return std::exchange(stdout_, std::nullopt); }

void ChildProcess::kill_group_and_reap() {
  if (pid_ <= 0) return;
  ::kill(-pid_, SIGKILL);
  int status = 0;
  while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  pid_ = -1;
}

int ChildProcess::wait() {
  if (pid_ <= 0) return -1;
  int status = 0;
  while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  pid_ = -1;
  return status;
}

}  // namespace cairn::platform
