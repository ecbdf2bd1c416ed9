#pragma once

// For the document-worker tests: a temporary root laid out as the application expects it, with the
// fake worker program (fake_docling_worker.py beside this file) run by the system's python3, and a
// census of a process's children and descriptors read from /proc.
//
//   <root>/src/                                  the project folder handed to the worker
//   <root>/docling-worker/venv/bin/python        -> /usr/bin/python3 (after install())
//   <root>/docling-worker/main.py                a copy of the fake worker (after install())

#include <fcntl.h>
#include <sys/types.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/temp_dir.h"

namespace cairn::testing {

class FakeDoclingRoot {
 public:
  FakeDoclingRoot() { std::filesystem::create_directories(dir_ / "src"); }

  std::filesystem::path project_folder() const { return dir_ / "src"; }
  std::filesystem::path worker_folder() const { return dir_ / "docling-worker"; }
  std::filesystem::path interpreter() const { return worker_folder() / "venv" / "bin" / "python"; }

  void install() const {
    std::filesystem::create_directories(interpreter().parent_path());
    std::filesystem::create_symlink("/usr/bin/python3", interpreter());
    std::filesystem::copy_file(std::filesystem::path(__FILE__).parent_path() / "fake_docling_worker.py",
                               worker_folder() / "main.py");
  }

 private:
  TempDir dir_;
};

struct ProcessEntry {
  pid_t pid = 0;
  char state = '?';  // R, S, Z, ...
};

// A /proc file's text; empty when the process went away meanwhile (reading then fails with ESRCH).
inline std::string read_proc_file(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  std::string text;
  char buffer[4096];
  ssize_t count = 0;
  while ((count = ::read(fd, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<std::size_t>(count));
  ::close(fd);
  return count < 0 ? std::string() : text;
}

// The process's state letter from /proc/<pid>/stat; '\0' when there is no such process.
inline char process_state(pid_t pid) {
  const std::string stat = read_proc_file("/proc/" + std::to_string(pid) + "/stat");
  const auto close = stat.rfind(')');
  if (close == std::string::npos || close + 2 >= stat.size()) return '\0';
  return stat[close + 2];
}

// Every process whose parent is `parent`, zombies included.
inline std::vector<ProcessEntry> children_of(pid_t parent) {
  std::vector<ProcessEntry> children;
  std::error_code ignored;
  for (std::filesystem::directory_iterator it("/proc", ignored), end; it != end; it.increment(ignored)) {
    const std::filesystem::path& path = it->path();
    const std::string name = path.filename().string();
    if (name.empty() || !std::isdigit(static_cast<unsigned char>(name[0]))) continue;
    const std::string stat = read_proc_file(path / "stat");
    const auto close = stat.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream fields(stat.substr(close + 2));
    char state = '?';
    pid_t ppid = 0;
    fields >> state >> ppid;
    if (ppid == parent) children.push_back({static_cast<pid_t>(std::stol(name)), state});
  }
  return children;
}

// The process's open descriptors; with `kinds`, only those whose target starts with one of them
// ("pipe:", "anon_inode:[pidfd]", a path).
inline std::size_t open_fd_count(pid_t pid, const std::vector<std::string>& kinds = {}) {
  std::size_t count = 0;
  std::error_code ignored;
  for (std::filesystem::directory_iterator it("/proc/" + std::to_string(pid) + "/fd", ignored), end; it != end;
       it.increment(ignored)) {
    const std::string target = std::filesystem::read_symlink(it->path(), ignored).string();
    bool counted = kinds.empty();
    for (const std::string& kind : kinds) counted = counted || target.starts_with(kind);
    if (counted) ++count;
  }
  return count;
}

// Polls `done` until it holds or `limit` has passed; returns its last answer.
inline bool eventually(const std::function<bool()>& done,
                       std::chrono::milliseconds limit = std::chrono::milliseconds(10'000)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

}  // namespace cairn::testing
