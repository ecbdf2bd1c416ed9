#pragma once

// What the file-system plugin does with paths inside its scope (fs_scope.h), each reached beneath the
// data folder. Failures read "could not {verb} {path}: {system reason}", or the scope's refusal.
// Any thread; calls on different paths may run at once.

#include <sys/stat.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/json_read.h"
#include "base/result.h"
#include "plugins/fs_scope.h"

namespace cairn::plugins {

// Larger files are refused rather than read into memory whole; a read of an open file returns at most
// this much.
inline constexpr std::uint64_t kMaxFsReadBytes = std::uint64_t{256} << 20;

// The page's FileInfo record: isFile, isDirectory, isSymlink, size, mtime, atime, birthtime (times in
// milliseconds since 1970, null when unknown), readonly, fileAttributes (always null here), dev, ino,
// mode, nlink, uid, gid, rdev, blksize, blocks.
enum class FollowLinks { kNo, kYes };
Result<ordered_json> stat_path(const ScopedPath& path, FollowLinks follow);
Result<ordered_json> stat_open_file(int fd, const std::string& shown);

Result<bool> path_exists(const ScopedPath& path);

enum class Recursion { kNo, kYes };
// With recursion, missing folders on the way are made too and an existing folder is no failure.
Result<void> make_folder(const ScopedPath& path, Recursion recursion, mode_t mode);
// Without recursion a folder must be empty. Links are removed, never followed. The data folder itself
// is not removed.
Result<void> remove_path(const ScopedPath& path, Recursion recursion);
Result<void> rename_path(const ScopedPath& from, const ScopedPath& to);
// Copies a regular file's bytes and permission bits; copying a file onto itself is refused, not
// truncated.
Result<void> copy_file(const ScopedPath& from, const ScopedPath& to);

// A folder's entries sorted by name: [{name, isDirectory, isFile, isSymlink}] (links not followed).
Result<ordered_json> read_folder(const ScopedPath& path);

Result<std::string> read_whole_file(const ScopedPath& path);
Result<void> truncate_path(const ScopedPath& path, std::uint64_t length);

struct WriteOptions {
  bool append = false;      // add to the end instead of replacing
  bool create = true;       // make the file when it is missing
  bool create_new = false;  // fail when it is there
  std::optional<mode_t> mode;
};
// Without append the file is replaced whole: written beside it under a hidden temporary name, flushed
// and moved over it, so that a failure or a crash leaves the old contents, never a part of the new. The
// file keeps its permission bits; a link at the name is replaced by the file.
Result<void> write_whole_file(const ScopedPath& path, std::string_view bytes, const WriteOptions& options);

struct OpenOptions {
  bool read = true;
  bool write = false;
  bool append = false;
  bool truncate = false;
  bool create = false;
  bool create_new = false;
  std::optional<mode_t> mode;
};
// Opens a regular file.
Result<UniqueFd> open_file(const ScopedPath& path, const OpenOptions& options);

// At most `limit` bytes from the current position; fewer at the end of the file.
Result<std::string> read_from(int fd, std::uint64_t limit, const std::string& shown);
Result<void> write_all(int fd, std::string_view bytes, const std::string& shown);

}  // namespace cairn::plugins
