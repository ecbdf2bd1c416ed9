#pragma once

// Which file a path names, or an open descriptor holds: its device and inode. Another program may move,
// remove or replace a file while we keep it open; comparing the two tells whether the path still names
// the file we write. Any thread.

#include <sys/types.h>

#include <filesystem>
#include <optional>

namespace cairn {

struct FileIdentity {
  dev_t device = 0;
  ino_t inode = 0;

  friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};

// None when the path names nothing (or cannot be read); a link is followed.
std::optional<FileIdentity> identity_of_path(const std::filesystem::path& path);

// None when the descriptor cannot be read.
std::optional<FileIdentity> identity_of_fd(int fd);

}  // namespace cairn
