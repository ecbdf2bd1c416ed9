/*
 * Asks the system for a file's device and inode, by path or by open descriptor, in one comparable
 * form.
 */
#include "base/file_identity.h"

#include <sys/stat.h>

namespace cairn {
namespace {

// Inode numbers are unique only within one device, so both are kept.
FileIdentity identity_from(const struct stat& status) { return FileIdentity{status.st_dev, status.st_ino}; }

}  // namespace

std::optional<FileIdentity> identity_of_path(const std::filesystem::path& path) {
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0) return std::nullopt;
  return identity_from(status);
}

std::optional<FileIdentity> identity_of_fd(int fd) {
  struct stat status {};
  if (::fstat(fd, &status) != 0) return std::nullopt;
  return identity_from(status);
}

}  // namespace cairn
