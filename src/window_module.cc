#include "window_module.h"

#include <dlfcn.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "app/run_app.h"
#include "app/start_failure.h"

extern "C" const unsigned char cairn_window_module_start[];
extern "C" const unsigned char cairn_window_module_end[];

namespace cairn {
namespace {

[[noreturn]] void fail(const std::string& reason) {
  app::fail_start(std::string(app::kRunFailed) + "could not load the window: " + reason);
}

}  // namespace

void run_window_module() {
  const int fd = ::memfd_create("cairn-note-window", MFD_CLOEXEC);
  if (fd < 0) fail(std::strerror(errno));
  const unsigned char* next = cairn_window_module_start;
  while (next < cairn_window_module_end) {
    const ssize_t written = ::write(fd, next, static_cast<std::size_t>(cairn_window_module_end - next));
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) fail(std::strerror(errno));
    next += written;
  }
  const std::string path = "/proc/self/fd/" + std::to_string(fd);
  void* module = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (module == nullptr) fail(::dlerror());
  // The loader keeps its own mapping; the descriptor is no longer needed.
  ::close(fd);
  auto* run = reinterpret_cast<void (*)()>(::dlsym(module, "cairn_run_window"));
  if (run == nullptr) fail(::dlerror());
  run();
  std::_Exit(0);  // cairn_run_window ends the process itself
}

}  // namespace cairn
