#include "shell/engine_processes.h"

#include <dirent.h>
#include <glib.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace cairn::shell {
namespace {

// The engine's processes among this process's children, running or waiting to be reaped. They are
// known by their program files, whose names begin with "WebKit"; the name in /proc/<id>/stat stays
// readable while a child waits to be reaped.
std::vector<pid_t> engine_children() {
  std::vector<pid_t> found;
  DIR* processes = ::opendir("/proc");
  if (processes == nullptr) return found;
  const pid_t self = ::getpid();
  while (const dirent* entry = ::readdir(processes)) {
    char* end = nullptr;
    const long pid = std::strtol(entry->d_name, &end, 10);
    if (end == entry->d_name || *end != '\0') continue;
    std::ifstream stat_file(std::string("/proc/") + entry->d_name + "/stat");
    std::string stat;
    std::getline(stat_file, stat);
    // "<id> (<name>) <state> <parent id> ..."; the name may itself hold ") ".
    const auto name_start = stat.find('(');
    const auto name_end = stat.rfind(')');
    if (name_start == std::string::npos || name_end == std::string::npos || name_end < name_start) continue;
    long parent = 0;
    if (std::sscanf(stat.c_str() + name_end + 1, " %*c %ld", &parent) != 1 || parent != self) continue;
    if (stat.compare(name_start + 1, 6, "WebKit") == 0) found.push_back(static_cast<pid_t>(pid));
  }
  ::closedir(processes);
  return found;
}

}  // namespace

void end_engine_processes(std::chrono::milliseconds limit) {
  // The loop wakes when a child is reaped; the tick also wakes it for one that ends unwatched.
  const guint tick = g_timeout_add(
      50, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!engine_children().empty() && std::chrono::steady_clock::now() < deadline) {
    g_main_context_iteration(nullptr, TRUE);
  }
  g_source_remove(tick);
  for (const pid_t child : engine_children()) {
    ::kill(child, SIGKILL);
    while (::waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
    }
  }
}

}  // namespace cairn::shell
