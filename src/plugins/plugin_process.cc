/*
 * Restarts the program by replacing its process image. The plugin handler reads the running
 * program's own arguments from the kernel, splits them at the NUL bytes and gives them to the
 * host's callback; restart_process is the later step, which ends in execv. Since execv returns
 * just on failure, the code after it is the failure path, and the old image must still be usable
 * there.
 */
#include "plugins/plugin_process.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/close_range.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "base/log.h"
#include "base/os_error.h"

namespace cairn::plugins {
namespace {

// Every open descriptor above standard error, closed when the image is replaced.
void mark_descriptors_close_on_exec() {
  // Marks descriptors 3 and up instead of closing them, so they stay usable if the exec fails.
  if (::syscall(SYS_close_range, 3U, ~0U, CLOSE_RANGE_CLOEXEC) == 0) return;
  // Kernels before 5.11: one by one, from the list of what is open.
  DIR* open_fds = ::opendir("/proc/self/fd");
  if (open_fds == nullptr) return;
  const int own = ::dirfd(open_fds);
  while (const dirent* entry = ::readdir(open_fds)) {
    char* end = nullptr;
    const long fd = std::strtol(entry->d_name, &end, 10);
    // Skips "." and "..", which do not parse as numbers, the three standard streams, and the
    // listing's own descriptor, which closedir ends below.
    if (end == entry->d_name || *end != '\0' || fd <= 2 || fd == own) continue;
    const int flags = ::fcntl(static_cast<int>(fd), F_GETFD);
    if (flags >= 0) ::fcntl(static_cast<int>(fd), F_SETFD, flags | FD_CLOEXEC);
  }
  ::closedir(open_fds);
}

// Reads up to the end of the stream and does not ask for a size first, because files under /proc
// report a size of 0.
Result<std::string> read_file_text(const char* path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return Error{std::string("could not read ") + path + ": " + os_error_text(errno)};
  return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

}  // namespace

// Empty arguments are kept, since dropping one would shift those after it: "a", NUL, NUL gives "a"
// and "".
Result<std::vector<std::string>> parse_command_line(std::string_view cmdline) {
  if (cmdline.empty()) return Error{"the command line is empty"};
  // The loop below relies on this: with a NUL at the end, find succeeds for each start and end is
  // never npos.
  if (!cmdline.ends_with('\0')) return Error{"the command line does not end with a NUL byte"};
  std::vector<std::string> argv;
  std::size_t start = 0;
  while (start < cmdline.size()) {
    const std::size_t end = cmdline.find('\0', start);
    argv.emplace_back(cmdline.substr(start, end - start));
    start = end + 1;
  }
  return argv;
}

Error exec_with_fresh_descriptors(const std::string& program, const std::vector<std::string>& argv) {
  std::vector<char*> arguments;
  // The pointers lead into argv's own strings, which must stay unchanged until execv. The cast
  // just meets its signature; execv does not write to them.
  for (const std::string& argument : argv) arguments.push_back(const_cast<char*>(argument.c_str()));
  arguments.push_back(nullptr);
  mark_descriptors_close_on_exec();
  ::execv(program.c_str(), arguments.data());
  return Error{"could not restart: " + os_error_text(errno)};
}

Error restart_process(const std::vector<std::string>& argv) {
  // Text still waiting in the stdio buffers would vanish with the old image.
  std::fflush(nullptr);
  // The program's file by its name, so that a program replaced by an update starts in its new form;
  // the running image itself when that name no longer leads anywhere.
  std::error_code error;
  std::string program = std::filesystem::read_symlink("/proc/self/exe", error).string();
  constexpr std::string_view kDeleted = " (deleted)";
  // The kernel adds this ending to the link once the running file has been unlinked or replaced.
  // "/usr/bin/app (deleted)" becomes "/usr/bin/app", where a new file may lie.
  if (program.ends_with(kDeleted)) program.resize(program.size() - kDeleted.size());
  // Coming back from this call means it failed. Its reason is dropped, and the caller gets that of
  // the second attempt.
  if (!program.empty()) (void)exec_with_fresh_descriptors(program, argv);
  return exec_with_fresh_descriptors("/proc/self/exe", argv);
}

PluginServer make_process_plugin(RestartRequest restart) {
  return [restart = std::move(restart)](PluginCall& call) {
    if (call.command != "restart") return false;
    auto cmdline = read_file_text("/proc/self/cmdline");
    auto argv = cmdline.has_value() ? parse_command_line(*cmdline) : Result<std::vector<std::string>>(cmdline.error());
    if (!argv.has_value()) {
      call.respond(with_cause("could not restart", argv.error()));
      return true;
    }
    log_line(kShellLog, "restarting at the page's request");
    // The call is not answered here, as the host now owns the restart.
    restart(std::move(argv).value());
    return true;
  };
}

}  // namespace cairn::plugins
