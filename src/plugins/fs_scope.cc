/*
 * Turns a path given as text into a descriptor beneath the data folder, in two stages. scope_path
 * checks the text and splits an accepted path into a root and a relative part; the openers take
 * that ScopedPath and go to the disk. They share open_beneath_raw, which opens the root afresh,
 * lets openat2 resolve the rest, and walks by hand where that call cannot be used. finish then
 * makes a descriptor or an error text of the outcome, so a refused link reads differently from a
 * plain system failure. No state is kept between calls.
 */
#include "plugins/fs_scope.h"

#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "base/os_error.h"
#include "plugins/permissions.h"
#include "plugins/plugin_path.h"

namespace cairn::plugins {
namespace {

Error forbidden(std::string_view path, std::string_view why) {
  return Error{"forbidden path: " + std::string(path) + ", " + std::string(why)};
}

// Empty parts are kept: "/a/b" gives "", "a" and "b", while a slash at the end adds nothing. When
// no slash is left, find gives npos, min cuts it to the size, and start then lies past the end,
// which stops the loop.
std::vector<std::string> split_components(std::string_view relative) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (start < relative.size()) {
    const std::size_t end = std::min(relative.find('/', start), relative.size());
    parts.emplace_back(relative.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

struct Opened {
  // A bare number that closes nothing by itself; open_beneath_raw puts it into a UniqueFd.
  int fd = -1;
  int error = 0;
  bool leaves_root = false;  // the kernel refused a step out of the root
};

Opened open_with_kernel_check(int root, const std::string& relative, int flags, mode_t mode) {
  open_how how{};
  how.flags = static_cast<std::uint64_t>(flags | O_CLOEXEC);
  // openat2 fails with EINVAL when a mode comes without O_CREAT, where openat would ignore it.
  how.mode = (flags & O_CREAT) != 0 ? mode : 0;
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
  // The kernel asks for a retry when a rename elsewhere raced with the walk.
  for (int attempt = 0; attempt < 16; ++attempt) {
    const long fd = ::syscall(SYS_openat2, root, relative.c_str(), &how, sizeof how);
    if (fd >= 0) return {static_cast<int>(fd), 0, false};
    // Both cases use up one of the sixteen tries, so the loop ends even under constant renames,
    // and the caller then gets EAGAIN.
    if (errno == EAGAIN || errno == EINTR) continue;
    // RESOLVE_BENEATH reports a step out of the root, by ".." or by an absolute link, as EXDEV.
    return {-1, errno, errno == EXDEV};
  }
  return {-1, EAGAIN, false};
}

// For kernels without openat2: the walk is done step by step, and no link is followed at all.
Opened open_step_by_step(int root, const std::string& relative, int flags, mode_t mode, bool* met_link) {
  const std::vector<std::string> parts = split_components(relative);
  // Each step of the walk closes the folder before it, so it starts from a duplicate and the
  // caller's root stays open.
  UniqueFd folder(::fcntl(root, F_DUPFD_CLOEXEC, 0));
  if (!folder.valid()) return {-1, errno, false};
  for (std::size_t index = 0; index + 1 < parts.size(); ++index) {
    // O_PATH with O_NOFOLLOW opens a link itself instead of failing, so fstat can tell it from a
    // folder. The check is made on the descriptor the walk goes on from, not on a name that could
    // be swapped in between.
    UniqueFd next(::openat(folder.get(), parts[index].c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    if (!next.valid()) return {-1, errno, false};
    struct stat info {};
    if (::fstat(next.get(), &info) != 0) return {-1, errno, false};
    if (S_ISLNK(info.st_mode)) {
      *met_link = true;
      return {-1, ELOOP, false};
    }
    if (!S_ISDIR(info.st_mode)) return {-1, ENOTDIR, false};
    folder = std::move(next);
  }
  // Only the last name is opened with the caller's flags; the folders before it are just places to
  // step from.
  const std::string last = parts.empty() ? "." : parts.back();
  const int fd = ::openat(folder.get(), last.c_str(), flags | O_NOFOLLOW | O_CLOEXEC, mode);
  if (fd >= 0) return {fd, 0, false};
  const int error = errno;
  if (error == ELOOP) *met_link = true;
  return {-1, error, false};
}

}  // namespace

Error system_failure(std::string_view verb, const ScopedPath& path, int error) {
  return Error{"could not " + std::string(verb) + " " + path.shown + ": " + os_error_text(error)};
}

Result<ScopedPath> scope_path(std::string_view path, const std::optional<std::filesystem::path>& base,
                              const std::filesystem::path& data_folder, std::span<const std::string_view> scope) {
  std::string absolute(path);
  if (!path.starts_with('/') && base.has_value()) absolute = (*base / std::string(path)).string();
  // The system calls take C strings and would stop at the NUL, so the path opened would not be the
  // path checked here.
  if (absolute.find('\0') != std::string::npos) return forbidden(path, "it contains a NUL byte");
  if (!absolute.starts_with('/')) return forbidden(path, "it is not absolute");
  // The base is part of the text by now, so a ".." in it is refused too. Whole components are
  // compared, so a name like "a..b" passes.
  for (const std::string& part : split_components(absolute)) {
    if (part == "..") return forbidden(path, "it contains \"..\"");
  }
  const std::string normal = normalize_path(absolute);
  const std::string root = normalize_path(data_folder.string());
  bool in_scope = false;
  for (const std::string& pattern : expand_scope(scope, root)) {
    in_scope = in_scope || scope_matches(ScopeKind::kPath, pattern, normal);
  }
  // Every file is reached beneath the data folder, so a scope may only narrow it.
  const bool beneath_root = normal == root || (normal.starts_with(root) && normal[root.size()] == '/') ||
                            (root == "/" && normal.starts_with('/'));
  // The slash looked for right after the root keeps out its siblings: with the root "/data/app",
  // "/data/application" starts with the root but has an "l" in that place.
  if (!in_scope || !beneath_root) return forbidden(normal, "it is outside the application data folder");
  // With the root "/data/app", "/data/app/a/b" is cut after 10 characters and leaves "a/b". The
  // root "/" is its own slash, so there only one character goes.
  std::string relative = normal == root ? "" : normal.substr(root == "/" ? 1 : root.size() + 1);
  return ScopedPath{.shown = normal, .root = root, .relative = std::move(relative)};
}

namespace {

enum class Refusal { kNone, kLeavesRoot, kMetLink };

struct Beneath {
  UniqueFd fd;
  int error = 0;
  Refusal refusal = Refusal::kNone;
};

Beneath open_beneath_raw(const ScopedPath& path, int flags, mode_t mode) {
  UniqueFd root(::open(path.root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!root.valid()) return {UniqueFd(), errno, Refusal::kNone};
  const std::string relative = path.is_root() ? "." : path.relative;
  Opened opened = open_with_kernel_check(root.get(), relative, flags, mode);
  // ENOSYS means that the kernel lacks openat2; a seccomp filter that blocks the call may answer
  // EPERM instead.
  if (opened.fd < 0 && (opened.error == ENOSYS || opened.error == EPERM)) {
    bool met_link = false;
    opened = open_step_by_step(root.get(), relative, flags, mode, &met_link);
    if (met_link) return {UniqueFd(), opened.error, Refusal::kMetLink};
  }
  if (opened.leaves_root) return {UniqueFd(), opened.error, Refusal::kLeavesRoot};
  return {UniqueFd(opened.fd), opened.error, Refusal::kNone};
}

Result<UniqueFd> finish(Beneath opened, const ScopedPath& shown_path, std::string_view verb) {
  switch (opened.refusal) {
    case Refusal::kLeavesRoot:
      return forbidden(shown_path.shown, "a link in it leads out of the application data folder");
    case Refusal::kMetLink:
      return forbidden(shown_path.shown, "links are not followed on this system");
    case Refusal::kNone:
      break;
  }
  if (!opened.fd.valid()) return system_failure(verb, shown_path, opened.error);
  return std::move(opened.fd);
}

}  // namespace

Result<UniqueFd> open_beneath(const ScopedPath& path, int flags, mode_t mode, std::string_view verb) {
  return finish(open_beneath_raw(path, flags, mode), path, verb);
}

Result<std::optional<UniqueFd>> open_beneath_if_present(const ScopedPath& path, int flags, std::string_view verb) {
  Beneath opened = open_beneath_raw(path, flags, 0);
  // A missing data folder ends here as well, since opening the root then fails with ENOENT. A
  // refused link stays a failure.
  if (opened.refusal == Refusal::kNone && (opened.error == ENOENT || opened.error == ENOTDIR)) {
    return std::optional<UniqueFd>();
  }
  auto fd = finish(std::move(opened), path, verb);
  if (!fd.has_value()) return fd.error();
  return std::optional<UniqueFd>(std::move(fd).value());
}

Result<ParentAndName> open_parent(const ScopedPath& path, std::string_view verb, std::string_view verb_past) {
  if (path.is_root()) {
    return forbidden(path.shown, "the application data folder itself cannot be " + std::string(verb_past));
  }
  const std::size_t slash = path.relative.rfind('/');
  ScopedPath parent = path;
  // "a/b.txt" gives the parent "a" and the name "b.txt"; "b.txt" gives "", which is opened as the
  // root itself.
  parent.relative = slash == std::string::npos ? "" : path.relative.substr(0, slash);
  // The parent is opened, but errors name the full path the caller asked for.
  auto folder = finish(open_beneath_raw(parent, O_RDONLY | O_DIRECTORY, 0), path, verb);
  if (!folder.has_value()) return folder.error();
  return ParentAndName{std::move(folder).value(),
                       slash == std::string::npos ? path.relative : path.relative.substr(slash + 1)};
}

}  // namespace cairn::plugins
