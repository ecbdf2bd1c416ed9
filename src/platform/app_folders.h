#pragma once

// The application's data, configuration and cache folders on a Linux desktop:
// $XDG_DATA_HOME/<identifier>, $XDG_CONFIG_HOME/<identifier> and $XDG_CACHE_HOME/<identifier>,
// defaulting to ~/.local/share, ~/.config and ~/.cache. Resolving only builds the paths; services
// create what they need, owner-only. Any thread.

#include <filesystem>
#include <string_view>

#include "base/result.h"

namespace cairn::platform {

struct AppFolders {
  Result<std::filesystem::path> data = Error{"application data folder not resolved"};
  Result<std::filesystem::path> config = Error{"application configuration folder not resolved"};
  Result<std::filesystem::path> cache = Error{"application cache folder not resolved"};
};

// Reads the environment once; each folder carries its own failure text.
AppFolders resolve_app_folders(std::string_view identifier);

// How a folder-creation failure reads: "could not create folder <path>: <reason>", or the system's
// reason alone for the texts that reach the page, which must not carry the user's home folder.
enum class FolderErrorText { kWithPath, kReasonOnly };

// Creates the folder and any missing parents; the folders it creates are readable only by the user.
Result<void> create_owner_only_folder(const std::filesystem::path& folder,
                                      FolderErrorText text = FolderErrorText::kWithPath);

// Creates the application data folder as create_owner_only_folder does and opens it once: every
// service keeps its files there, so a start goes on only with a folder it can use. Fails with
// "could not create the data folder <folder>: <reason>" or "could not open the data folder <folder>:
// <reason>", naming the data folder itself whichever part of its path failed.
Result<void> make_data_folder(const std::filesystem::path& folder);

// As create_owner_only_folder, and an existing folder that lets others in (0755, as an older version
// or the user made it) is set to 0700, so that what it holds stops being readable by them. Only the
// folder itself changes; its parents are the desktop's.
Result<void> ensure_owner_only_folder(const std::filesystem::path& folder);

// Moves `old_folder` to `folder` (one rename, so on one file system only) when `old_folder` exists and
// `folder` does not: the one-time move of a folder whose name changed. An existing `folder` is never
// replaced, not even an empty one; with neither there, or both, nothing changes. The parent of `folder` is created
// owner-only first. Fails with "could not move <old_folder> to <folder>: <reason>", and `old_folder` is then left as it
// was.
Result<void> move_folder_once(const std::filesystem::path& old_folder, const std::filesystem::path& folder);

}  // namespace cairn::platform
