/*
 * Loads a whole file into a string. The path is opened first and the type checked on the
 * descriptor, which read_open_file then reads to its end; the UTF-8 variant checks the bytes
 * afterwards.
 */
#include "base/regular_file.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/os_error.h"
#include "base/text.h"
#include "base/unique_fd.h"

namespace cairn {

Result<std::string> read_regular_file(const std::filesystem::path& path) {
  // Non-blocking, so that opening a FIFO returns at once instead of waiting for a writer.
  const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC));
  if (!fd.valid()) return os_error(errno);
  struct stat info {};
  // Asking the descriptor, not the path, means the file checked is the file read, even if the name
  // is replaced meanwhile.
  if (::fstat(fd.get(), &info) != 0) return os_error(errno);
  if (!S_ISREG(info.st_mode)) {
    return S_ISDIR(info.st_mode) ? os_error(EISDIR) : Error{"not a regular file"};
  }
  return read_open_file(fd.get());
}

Result<std::string> read_open_file(int fd) {
  std::string content;
  char buffer[64 * 1024];
  // Advancing by what was got lets short reads continue; pread needs a seekable descriptor.
  for (off_t offset = 0;;) {
    const ssize_t got = ::pread(fd, buffer, sizeof buffer, offset);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return os_error(errno);
    if (got == 0) return content;
    content.append(buffer, static_cast<std::size_t>(got));
    offset += got;
  }
}

Result<std::string> read_utf8_regular_file(const std::filesystem::path& path) {
  Result<std::string> content = read_regular_file(path);
  if (content && !is_valid_utf8(*content)) return Error{"the file is not valid UTF-8"};
  return content;
}

}  // namespace cairn
