#include "platform/embedded_module.h"

#include <dlfcn.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <utility>

namespace cairn::platform {
namespace {

Error load_failure(const EmbeddedModule& module, std::string_view reason) {
  std::string text = "could not load ";
  text.append(module.name).append(": ").append(reason);
  return Error{std::move(text)};
}

}  // namespace

Result<void*> load_embedded_module(const EmbeddedModule& module) {
  const std::string file_name = "cairn-note-" + std::string(module.name);
  const int fd = ::memfd_create(file_name.c_str(), MFD_CLOEXEC);
  if (fd < 0) return load_failure(module, std::strerror(errno));
  const unsigned char* next = module.start;
  while (next < module.end) {
    const ssize_t written = ::write(fd, next, static_cast<std::size_t>(module.end - next));
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) {
      const int error = errno;
      ::close(fd);
      return load_failure(module, std::strerror(error));
    }
    next += written;
  }
  const std::string path = "/proc/self/fd/" + std::to_string(fd);
  void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const Error failure = load_failure(module, ::dlerror());
    ::close(fd);
    return failure;
  }
  void* entry = ::dlsym(handle, module.entry);
  if (entry == nullptr) {
    const Error failure = load_failure(module, ::dlerror());
    ::dlclose(handle);
    ::close(fd);
    return failure;
  }
  // The descriptor stays open as long as the module stays loaded, for the life of the process: the
  // dynamic loader knows a loaded object by its path, so a later module whose descriptor reused the
  // number would be taken for this one and never loaded.
  return entry;
}

}  // namespace cairn::platform
