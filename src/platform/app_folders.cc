#include "platform/app_folders.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/os_error.h"
#include "base/unique_fd.h"

namespace cairn::platform {
namespace {

// The base folder named by an XDG variable, or $HOME joined with the default. A relative value is
// ignored, as the XDG rules ask.
Result<std::filesystem::path> xdg_base(const char* variable, std::string_view home_default, std::string_view what) {
  const char* value = std::getenv(variable);
  if (value != nullptr && value[0] == '/') return std::filesystem::path(value);
  const char* home = std::getenv("HOME");
  if (home == nullptr || home[0] != '/') {
    return Error{"could not resolve the application " + std::string(what) + " folder: neither " + variable +
                 " nor HOME is an absolute path"};
  }
  return std::filesystem::path(home) / home_default;
}

Result<std::filesystem::path> app_folder(const char* variable, std::string_view home_default, std::string_view what,
                                         std::string_view identifier) {
  auto base = xdg_base(variable, home_default, what);
  if (!base.has_value()) return base.error();
  return *base / identifier;
}

}  // namespace

AppFolders resolve_app_folders(std::string_view identifier) {
  return AppFolders{
      .data = app_folder("XDG_DATA_HOME", ".local/share", "data", identifier),
      .config = app_folder("XDG_CONFIG_HOME", ".config", "configuration", identifier),
      .cache = app_folder("XDG_CACHE_HOME", ".cache", "cache", identifier),
  };
}

Result<void> create_owner_only_folder(const std::filesystem::path& folder, FolderErrorText text) {
  const auto failure = [text](const std::filesystem::path& failed, int error_number) {
    std::string reason = os_error_text(error_number);
    if (text == FolderErrorText::kReasonOnly) return Error{std::move(reason)};
    return Error{"could not create folder " + failed.string() + ": " + reason};
  };
  std::filesystem::path partial;
  for (const auto& part : folder) {
    partial /= part;
    if (::mkdir(partial.c_str(), 0700) == 0 || errno == EEXIST) continue;
    return failure(partial, errno);
  }
  struct stat info {};
  if (::stat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return failure(folder, ENOTDIR);
  return {};
}

Result<void> make_data_folder(const std::filesystem::path& folder) {
  if (auto created = create_owner_only_folder(folder, FolderErrorText::kReasonOnly); !created.has_value()) {
    return with_cause("could not create the data folder " + folder.string(), created.error());
  }
  const UniqueFd opened(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!opened.valid()) {
    return Error{"could not open the data folder " + folder.string() + ": " + os_error_text(errno)};
  }
  return {};
}

Result<void> ensure_owner_only_folder(const std::filesystem::path& folder) {
  if (auto created = create_owner_only_folder(folder); !created.has_value()) return created.error();
  // Looked at and changed through one descriptor, so the folder that is checked is the one changed.
  const UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  struct stat info {};
  if (fd.valid() && ::fstat(fd.get(), &info) == 0 &&
      ((info.st_mode & 07777) == 0700 || ::fchmod(fd.get(), 0700) == 0)) {
    return {};
  }
  return Error{"could not make folder " + folder.string() + " private: " + os_error_text(errno)};
}

Result<void> move_folder_once(const std::filesystem::path& old_folder, const std::filesystem::path& folder) {
  if (auto parent = create_owner_only_folder(folder.parent_path()); !parent.has_value()) return parent.error();
  // RENAME_NOREPLACE makes "only when the target is missing" one step with the move: a plain rename
  // would put the old folder in place of an empty one that appeared in between. EEXIST: the folder is
  // there already; ENOENT: the old one is not (the target's parent exists by now).
  if (::renameat2(AT_FDCWD, old_folder.c_str(), AT_FDCWD, folder.c_str(), RENAME_NOREPLACE) == 0 || errno == EEXIST ||
      errno == ENOENT) {
    return {};
  }
  return Error{"could not move " + old_folder.string() + " to " + folder.string() + ": " + std::strerror(errno)};
}

}  // namespace cairn::platform
