#pragma once

// Where the file-system plugin may reach, and how it gets there. A path the page names is read as
// text first: absolute, or relative to a base folder; no ".." step; inside the file-system scope,
// whose patterns all lie in the application data folder. Every file is then reached from a
// descriptor of that folder with the kernel resolving the rest beneath it: a link that stays inside
// is followed, a link that leads out is refused, whenever it was made. Any thread.

#include <fcntl.h>
#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "base/result.h"
#include "base/unique_fd.h"

namespace cairn::plugins {

// A path inside the scope, as text.
struct ScopedPath {
  std::string shown;           // the normalised absolute path, for texts
  std::filesystem::path root;  // the data folder
  std::string relative;        // below the root, "a/b"; "" for the root itself
  bool is_root() const { return relative.empty(); }
};

// `path` made absolute (an absolute path stands on its own; a relative one needs `base`), checked:
//   "forbidden path: {path}, it is not absolute"
//   "forbidden path: {path}, it contains \"..\""
//   "forbidden path: {path}, it contains a NUL byte"
//   "forbidden path: {path}, it is outside the application data folder"
// `scope` holds patterns that may begin with "$APPDATA".
Result<ScopedPath> scope_path(std::string_view path, const std::optional<std::filesystem::path>& base,
                              const std::filesystem::path& data_folder, std::span<const std::string_view> scope);

// Opens the path beneath its root with `flags` (O_CLOEXEC is added; `mode` when creating). A link that
// leads out of the root fails with
//   "forbidden path: {path}, a link in it leads out of the application data folder"
// other failures with "could not {verb} {path}: {system reason}".
Result<UniqueFd> open_beneath(const ScopedPath& path, int flags, mode_t mode, std::string_view verb);

// Like open_beneath, but a path that is not there (a missing file, or a missing folder on the way) gives
// no descriptor instead of a failure.
Result<std::optional<UniqueFd>> open_beneath_if_present(const ScopedPath& path, int flags, std::string_view verb);

// The folder that holds the path, opened beneath the root for reading, and the path's last name. The
// root itself has no folder inside the scope:
//   "forbidden path: {path}, the application data folder itself cannot be {verb past}"
struct ParentAndName {
  UniqueFd parent;
  std::string name;
};
Result<ParentAndName> open_parent(const ScopedPath& path, std::string_view verb, std::string_view verb_past);

// "could not {verb} {path}: {os_error_text(error)}".
Error system_failure(std::string_view verb, const ScopedPath& path, int error);

}  // namespace cairn::plugins
