/*
 * Carries out the plugin's file operations relative to open descriptors rather than full path
 * strings. A ScopedPath is turned into a descriptor either for the object itself (open_beneath) or
 * for its parent folder plus a last name (open_parent), and the system calls then work from that
 * descriptor. Operations on contents go through open_regular, which admits regular files alone,
 * and move bytes with the read_from and write_all loops or copy_file's own read loop. Replacing a
 * file goes through a temporary sibling and a rename, while appending, copying and truncating work
 * on the file in place. Failures come back as Error values whose text names the action and the
 * path as shown to the page. The one piece of state shared between calls is the atomic counter
 * behind temporary names.
 */
#include "plugins/fs_operations.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <utility>
#include <vector>

#include "base/os_error.h"
#include "platform/app_folders.h"

namespace cairn::plugins {
namespace {

// The creation time is not among the basic fields, so it has to be asked for separately. file_info
// still checks stx_mask, since a file system may leave it out.
constexpr unsigned kStatMask = STATX_BASIC_STATS | STATX_BTIME;

// The error number arrives by value, so callers can pass errno directly: it is copied before the
// string building here can change it.
Error failure(std::string_view verb, std::string_view shown, int error) {
  return Error{"could not " + std::string(verb) + " " + std::string(shown) + ": " + os_error_text(error)};
}

// For refusals decided here rather than by the system, which have no error number to translate.
Error failure(std::string_view verb, std::string_view shown, std::string_view reason) {
  return Error{"could not " + std::string(verb) + " " + std::string(shown) + ": " + std::string(reason)};
}

// Whole milliseconds since 1970, with the rest of the nanoseconds dropped: 12 s and 345678901 ns
// give 12345. The nanosecond part counts forward even before 1970, so -1 s and 500000000 ns give
// -500. Widening to 64 bits comes before the multiplication.
ordered_json milliseconds(const statx_timestamp& time) {
  return static_cast<std::int64_t>(time.tv_sec) * 1000 + time.tv_nsec / 1000000;
}

// Builds the record for both the path and the open-file variant. The mode is passed on with its
// file type bits, so a regular file with 0644 reports 0100644, which is 33188 in decimal.
// "readonly" means that no write bit is set for anyone: 0444 gives true and 0644 gives false,
// whatever this process itself may do.
ordered_json file_info(const struct statx& info) {
  const mode_t mode = info.stx_mode;
  return ordered_json{
      {"isFile", S_ISREG(mode)},
      {"isDirectory", S_ISDIR(mode)},
      {"isSymlink", S_ISLNK(mode)},
      {"size", info.stx_size},
      {"mtime", (info.stx_mask & STATX_MTIME) != 0 ? milliseconds(info.stx_mtime) : ordered_json(nullptr)},
      {"atime", (info.stx_mask & STATX_ATIME) != 0 ? milliseconds(info.stx_atime) : ordered_json(nullptr)},
      {"birthtime", (info.stx_mask & STATX_BTIME) != 0 ? milliseconds(info.stx_btime) : ordered_json(nullptr)},
      {"readonly", (mode & 0222) == 0},
      {"fileAttributes", nullptr},
      {"dev", static_cast<std::uint64_t>(makedev(info.stx_dev_major, info.stx_dev_minor))},
      {"ino", info.stx_ino},
      {"mode", mode},
      {"nlink", info.stx_nlink},
      {"uid", info.stx_uid},
      {"gid", info.stx_gid},
      {"rdev", static_cast<std::uint64_t>(makedev(info.stx_rdev_major, info.stx_rdev_minor))},
      {"blksize", info.stx_blksize},
      {"blocks", info.stx_blocks},
  };
}

// The verb is the caller's own action, so a failed fstat during a copy reads as a failed copy.
Result<struct stat> stat_fd(int fd, std::string_view verb, std::string_view shown) {
  struct stat info {};
  if (::fstat(fd, &info) != 0) return failure(verb, shown, errno);
  return info;
}

// Opens for work on a regular file only: O_NONBLOCK keeps a pipe or device that sits in the folder from
// blocking the open; it is cleared again for the file.
Result<UniqueFd> open_regular(const ScopedPath& path, int flags, mode_t mode, std::string_view verb) {
  // O_NOCTTY keeps a terminal device from becoming the process's controlling terminal. The type is
  // checked on the opened descriptor, not on the path, so the object checked is the very one the
  // caller goes on to use.
  auto fd = open_beneath(path, flags | O_NONBLOCK | O_NOCTTY, mode, verb);
  if (!fd.has_value()) return fd.error();
  auto info = stat_fd(fd->get(), verb, path.shown);
  if (!info.has_value()) return info.error();
  if (S_ISDIR(info->st_mode)) return failure(verb, path.shown, EISDIR);
  if (!S_ISREG(info->st_mode)) return failure(verb, path.shown, "not a regular file");
  // Reads the current status flags first so that clearing O_NONBLOCK leaves the others, such as
  // O_APPEND, in place.
  const int status = ::fcntl(fd->get(), F_GETFL);
  if (status < 0 || ::fcntl(fd->get(), F_SETFL, status & ~O_NONBLOCK) != 0) return failure(verb, path.shown, errno);
  return fd;
}

// Empties the folder depth first and then removes it by name from its parent. O_NOFOLLOW with
// O_DIRECTORY makes the open fail if a link has taken the folder's place, so the removal is not
// led elsewhere. The path serves the error text alone and stays the top one at every depth. The
// first failure ends the work, and what was deleted by then stays deleted.
Result<void> remove_tree(int parent, const std::string& name, const ScopedPath& path) {
  UniqueFd folder(::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!folder.valid()) return failure("remove", path.shown, errno);
  // closedir closes the descriptor its stream was made from. The stream gets a duplicate, so that
  // the folder's own descriptor still serves the deletions after the listing is closed.
  DIR* listing = ::fdopendir(::fcntl(folder.get(), F_DUPFD_CLOEXEC, 0));
  if (listing == nullptr) return failure("remove", path.shown, errno);
  // The names are gathered before anything is deleted, because deleting entries while readdir
  // walks the folder can disturb the walk. It also means one listing at a time is open, however
  // deep the recursion goes.
  std::vector<std::pair<std::string, bool>> entries;  // name, is a folder (not a link to one)
  while (const dirent* entry = ::readdir(listing)) {
    const std::string_view entry_name = entry->d_name;
    if (entry_name == "." || entry_name == "..") continue;
    struct stat info {};
    if (::fstatat(folder.get(), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) {
      // An entry that vanished after it was listed needs no removal.
      if (errno == ENOENT) continue;
      // closedir may change errno, so the number is saved first.
      const int error = errno;
      ::closedir(listing);
      return failure("remove", path.shown, error);
    }
    entries.emplace_back(entry_name, S_ISDIR(info.st_mode));
  }
  ::closedir(listing);
  // A link to a folder was recorded as not being a folder, so it is unlinked here and its target
  // is left alone.
  for (const auto& [entry_name, is_folder] : entries) {
    if (is_folder) {
      if (auto removed = remove_tree(folder.get(), entry_name, path); !removed.has_value()) return removed;
    } else if (::unlinkat(folder.get(), entry_name.c_str(), 0) != 0 && errno != ENOENT) {
      return failure("remove", path.shown, errno);
    }
  }
  // Succeeds only when the folder is empty, so an entry added by someone else meanwhile makes the
  // removal fail.
  if (::unlinkat(parent, name.c_str(), AT_REMOVEDIR) != 0) return failure("remove", path.shown, errno);
  return {};
}

// A name for the new contents beside the file: hidden, and unique within this process.
std::string temporary_name(const std::string& name) {
  // The process id keeps two processes apart and the atomic counter keeps two calls apart, on any
  // threads. For "notes.json" in process 4242 the first name is ".notes.json.4242-0.tmp".
  static std::atomic<std::uint64_t> counter{0};
  return "." + name + "." + std::to_string(::getpid()) + "-" + std::to_string(counter++) + ".tmp";
}

}  // namespace

Result<ordered_json> stat_path(const ScopedPath& path, FollowLinks follow) {
  struct statx info {};
  // The root takes this way even when links are not to be followed, since it has no parent and
  // name within the scope to look up. O_PATH asks for no read permission on the object, and the
  // empty name with AT_EMPTY_PATH inspects the descriptor itself.
  if (follow == FollowLinks::kYes || path.is_root()) {
    auto fd = open_beneath(path, O_PATH, 0, "inspect");
    if (!fd.has_value()) return fd.error();
    if (::statx(fd->get(), "", AT_EMPTY_PATH, kStatMask, &info) != 0) return system_failure("inspect", path, errno);
    return file_info(info);
  }
  auto parent = open_parent(path, "inspect", "inspected");
  if (!parent.has_value()) return parent.error();
  if (::statx(parent->parent.get(), parent->name.c_str(), AT_SYMLINK_NOFOLLOW, kStatMask, &info) != 0) {
    return system_failure("inspect", path, errno);
  }
  return file_info(info);
}

Result<ordered_json> stat_open_file(int fd, const std::string& shown) {
  struct statx info {};
  if (::statx(fd, "", AT_EMPTY_PATH, kStatMask, &info) != 0) return failure("inspect", shown, errno);
  return file_info(info);
}

// Absence is an answer, not an error: an empty optional gives false, and a failure to find out is
// still returned as a failure.
Result<bool> path_exists(const ScopedPath& path) {
  auto fd = open_beneath_if_present(path, O_PATH, "inspect");
  if (!fd.has_value()) return fd.error();
  return fd->has_value();
}

// Without recursion an existing entry of any kind is a failure (EEXIST). With it, each missing
// level is made with the same mode, which the process's file-creation mask may narrow.
Result<void> make_folder(const ScopedPath& path, Recursion recursion, mode_t mode) {
  if (recursion == Recursion::kNo) {
    auto parent = open_parent(path, "create", "created");
    if (!parent.has_value()) return parent.error();
    if (::mkdirat(parent->parent.get(), parent->name.c_str(), mode) != 0) {
      return system_failure("create", path, errno);
    }
    return {};
  }
  // The data folder itself is made owner-only, like every folder of the application's own.
  if (auto root = platform::create_owner_only_folder(path.root); !root.has_value()) {
    return with_cause("could not create " + path.shown, root.error());
  }
  // Walks the prefixes of the relative path. For "a/b/c" the end moves through 1, 3 and 5, giving
  // "a", "a/b" and "a/b/c"; at the last step find returns npos, which min turns into the length.
  // An empty relative path skips the loop, leaving only the root to be made.
  ScopedPath step = path;
  std::size_t end = 0;
  while (end < path.relative.size()) {
    end = std::min(path.relative.find('/', end + 1), path.relative.size());
    step.relative = path.relative.substr(0, end);
    step.shown = path.root.string() + "/" + step.relative;
    auto parent = open_parent(step, "create", "created");
    if (!parent.has_value()) return parent.error();
    // Creating first and looking at what exists afterwards leaves no gap in which another process
    // making the same folder would cause a failure.
    if (::mkdirat(parent->parent.get(), parent->name.c_str(), mode) == 0) continue;
    if (errno != EEXIST) return system_failure("create", step, errno);
    // Something is there already: fine when it is a folder (or a link to one inside the scope).
    auto existing = open_beneath(step, O_PATH | O_DIRECTORY, 0, "create");
    if (!existing.has_value()) return existing.error();
  }
  return {};
}

Result<void> remove_path(const ScopedPath& path, Recursion recursion) {
  auto parent = open_parent(path, "remove", "removed");
  if (!parent.has_value()) return parent.error();
  struct stat info {};
  if (::fstatat(parent->parent.get(), parent->name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
    return system_failure("remove", path, errno);
  }
  // The type was read without following links, so a link to a folder is unlinked here, with or
  // without recursion.
  if (!S_ISDIR(info.st_mode)) {
    if (::unlinkat(parent->parent.get(), parent->name.c_str(), 0) != 0) return system_failure("remove", path, errno);
    return {};
  }
  if (recursion == Recursion::kYes) return remove_tree(parent->parent.get(), parent->name, path);
  if (::unlinkat(parent->parent.get(), parent->name.c_str(), AT_REMOVEDIR) != 0) {
    return system_failure("remove", path, errno);
  }
  return {};
}

// Both parents are held open before anything moves. As renameat does, this replaces an existing
// target file, and it fails rather than copies when the two places are on different file systems.
Result<void> rename_path(const ScopedPath& from, const ScopedPath& to) {
  auto source = open_parent(from, "rename", "renamed");
  if (!source.has_value()) return source.error();
  auto target = open_parent(to, "rename", "renamed");
  if (!target.has_value()) return target.error();
  if (::renameat(source->parent.get(), source->name.c_str(), target->parent.get(), target->name.c_str()) != 0) {
    return failure("rename", from.shown + " to " + to.shown, errno);
  }
  return {};
}

Result<void> copy_file(const ScopedPath& from, const ScopedPath& to) {
  auto source = open_regular(from, O_RDONLY, 0, "copy");
  if (!source.has_value()) return source.error();
  auto source_info = stat_fd(source->get(), "copy", from.shown);
  if (!source_info.has_value()) return source_info.error();
  // Not truncated on opening: the target may turn out to be the source itself.
  auto target = open_regular(to, O_WRONLY | O_CREAT, source_info->st_mode & 07777, "copy");
  if (!target.has_value()) return target.error();
  auto target_info = stat_fd(target->get(), "copy", to.shown);
  if (!target_info.has_value()) return target_info.error();
  const std::string both = from.shown + " to " + to.shown;
  // Device and inode together identify a file, so a second hard link or a symbolic link to the
  // source is caught as well. This has to come before the ftruncate, which would otherwise empty
  // the source.
  if (source_info->st_dev == target_info->st_dev && source_info->st_ino == target_info->st_ino) {
    return failure("copy", both, "they are the same file");
  }
  if (::ftruncate(target->get(), 0) != 0) return failure("copy", both, errno);
  std::string buffer(std::size_t{1} << 16, '\0');
  while (true) {
    const ssize_t count = ::read(source->get(), buffer.data(), buffer.size());
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) return failure("copy", both, errno);
    if (count == 0) break;
    const std::string_view chunk(buffer.data(), static_cast<std::size_t>(count));
    if (auto written = write_all(target->get(), chunk, to.shown); !written.has_value()) return written.error();
  }
  // Needed although the mode was given on opening: the creation mask may have narrowed it, and a
  // target that already existed kept its own bits.
  if (::fchmod(target->get(), source_info->st_mode & 07777) != 0) return failure("copy", both, errno);
  return {};
}

Result<ordered_json> read_folder(const ScopedPath& path) {
  auto folder = open_beneath(path, O_RDONLY | O_DIRECTORY, 0, "list");
  if (!folder.has_value()) return folder.error();
  DIR* listing = ::fdopendir(::fcntl(folder->get(), F_DUPFD_CLOEXEC, 0));
  if (listing == nullptr) return system_failure("list", path, errno);
  std::vector<std::pair<std::string, struct stat>> entries;
  while (const dirent* entry = ::readdir(listing)) {
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    struct stat info {};
    if (::fstatat(folder->get(), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) continue;  // gone meanwhile
    entries.emplace_back(name, info);
  }
  ::closedir(listing);
  // Compares bytes, with no regard to case or language, so "Zeta" comes before "alpha".
  std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  ordered_json list = ordered_json::array();
  for (const auto& [name, info] : entries) {
    list.push_back(ordered_json{{"name", name},
                                {"isDirectory", S_ISDIR(info.st_mode)},
                                {"isFile", S_ISREG(info.st_mode)},
                                {"isSymlink", S_ISLNK(info.st_mode)}});
  }
  return list;
}

Result<std::string> read_whole_file(const ScopedPath& path) {
  auto file = open_regular(path, O_RDONLY, 0, "read");
  if (!file.has_value()) return file.error();
  // Asks for one byte beyond the limit, which tells a file of exactly 268435456 bytes, which is
  // accepted, from a larger one without relying on a reported size.
  auto contents = read_from(file->get(), kMaxFsReadBytes + 1, path.shown);
  if (!contents.has_value()) return contents.error();
  if (contents->size() > kMaxFsReadBytes) return failure("read", path.shown, "the file is larger than 256 MiB");
  return contents;
}

Result<void> truncate_path(const ScopedPath& path, std::uint64_t length) {
  auto file = open_regular(path, O_WRONLY, 0, "truncate");
  if (!file.has_value()) return file.error();
  // A length beyond the current end extends the file with zero bytes.
  if (::ftruncate(file->get(), static_cast<off_t>(length)) != 0) return system_failure("truncate", path, errno);
  return {};
}

Result<void> write_whole_file(const ScopedPath& path, std::string_view bytes, const WriteOptions& options) {
  const mode_t new_mode = options.mode.value_or(0666);
  if (options.append) {
    // Appending works on the file itself, without the temporary one. O_EXCL is defined only
    // together with O_CREAT, so create_new sets both, whatever create says.
    int flags = O_WRONLY | O_APPEND;
    if (options.create || options.create_new) flags |= O_CREAT;
    if (options.create_new) flags |= O_EXCL;
    auto file = open_regular(path, flags, new_mode, "write");
    if (!file.has_value()) return file.error();
    return write_all(file->get(), bytes, path.shown);
  }
  auto parent = open_parent(path, "write", "written");
  if (!parent.has_value()) return parent.error();
  const int folder = parent->parent.get();
  const std::string& name = parent->name;
  struct stat existing {};
  // The next line reads errno, so no other call may come between them. A link counts as existing
  // even when its target is missing.
  const bool exists = ::fstatat(folder, name.c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0;
  if (!exists && errno != ENOENT) return system_failure("write", path, errno);
  if (exists && options.create_new) return system_failure("write", path, EEXIST);
  if (!exists && !options.create && !options.create_new) return system_failure("write", path, ENOENT);
  if (exists && S_ISDIR(existing.st_mode)) return system_failure("write", path, EISDIR);
  if (exists && !S_ISREG(existing.st_mode) && !S_ISLNK(existing.st_mode)) {
    return failure("write", path.shown, "not a regular file");
  }
  // Only a regular file hands on its permission bits. A link is about to be replaced, so the new
  // file takes the requested mode or 0666, narrowed by the creation mask: with a mask of 022, 0666
  // becomes 0644.
  const bool keeps_mode = exists && S_ISREG(existing.st_mode);
  const mode_t mode = keeps_mode ? existing.st_mode & 07777 : new_mode;

  // The temporary file must be in the same folder, as a rename is atomic only within one file
  // system. O_EXCL refuses a name already in use instead of writing into it.
  const std::string temporary = temporary_name(name);
  UniqueFd file(::openat(folder, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
  if (!file.valid()) return system_failure("write", path, errno);
  // From here on each failure before the rename succeeds must leave through this, or the temporary
  // file stays behind. The error is built before the call, so unlinkat cannot disturb its errno.
  auto discard = [&](Error error) -> Result<void> {
    ::unlinkat(folder, temporary.c_str(), 0);
    return error;
  };
  if (auto written = write_all(file.get(), bytes, path.shown); !written.has_value()) return discard(written.error());
  // The mode asked for is kept exactly; the process's file-creation mask only narrows new files.
  if (keeps_mode && ::fchmod(file.get(), mode) != 0) return discard(system_failure("write", path, errno));
  // The contents must be on disk before the name points at them; otherwise a crash after the
  // rename could leave the new name with incomplete data.
  if (::fsync(file.get()) != 0) return discard(system_failure("write", path, errno));
  // The earlier check for an existing file can be outrun by another process. RENAME_NOREPLACE
  // repeats it as part of the rename, so create_new never overwrites a file made in between.
  const unsigned rename_flags = options.create_new ? RENAME_NOREPLACE : 0;
  if (::renameat2(folder, temporary.c_str(), folder, name.c_str(), rename_flags) != 0) {
    return discard(system_failure("write", path, errno));
  }
  ::fsync(folder);
  return {};
}

// Contradictory options are refused before anything is opened, so a refused call neither creates
// nor empties a file.
Result<UniqueFd> open_file(const ScopedPath& path, const OpenOptions& options) {
  const bool writes = options.write || options.append;
  if ((options.truncate || options.create || options.create_new) && !writes) {
    return failure("open", path.shown, "creating or truncating a file needs write or append");
  }
  if (options.truncate && options.append) {
    return failure("open", path.shown, "a file opened to append cannot be truncated");
  }
  if (!options.read && !writes) return failure("open", path.shown, "the file must be opened to read or to write");
  // Append counts as writing: append alone gives O_WRONLY, and with read it gives O_RDWR, each
  // joined by O_APPEND below.
  int flags = options.read && writes ? O_RDWR : writes ? O_WRONLY : O_RDONLY;
  if (options.append) flags |= O_APPEND;
  if (options.truncate) flags |= O_TRUNC;
  if (options.create || options.create_new) flags |= O_CREAT;
  if (options.create_new) flags |= O_EXCL;
  return open_regular(path, flags, options.mode.value_or(0666), "open");
}

Result<std::string> read_from(int fd, std::uint64_t limit, const std::string& shown) {
  std::string contents;
  std::size_t filled = 0;
  try {
    while (filled < limit) {
      if (filled == contents.size()) {
        // Grows by 64 KiB when full, never past the limit. A 100000-byte file read under a large
        // limit gets 65536 and then 131072 bytes of room, and the final resize cuts it to 100000.
        // A limit of 0 returns an empty string without reading.
        contents.resize(static_cast<std::size_t>(std::min<std::uint64_t>(limit, contents.size() + (1u << 16))));
      }
      const ssize_t count = ::read(fd, contents.data() + filled, contents.size() - filled);
      if (count < 0 && errno == EINTR) continue;
      if (count < 0) return failure("read", shown, errno);
      if (count == 0) break;
      filled += static_cast<std::size_t>(count);
    }
  } catch (const std::bad_alloc&) {
    return failure("read", shown, "not enough memory");
  }
  contents.resize(filled);
  return contents;
}

// A write may take fewer bytes than offered, so the loop drops what was accepted and offers the
// rest. After a failure the earlier bytes remain written; empty input makes no system call.
Result<void> write_all(int fd, std::string_view bytes, const std::string& shown) {
  while (!bytes.empty()) {
    const ssize_t count = ::write(fd, bytes.data(), bytes.size());
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) return failure("write", shown, errno);
    bytes.remove_prefix(static_cast<std::size_t>(count));
  }
  return {};
}

}  // namespace cairn::plugins
