#include "app/engine_folders.h"

#include <filesystem>
#include <string_view>
#include <system_error>

#include "app/app_identity.h"
#include "base/log.h"
#include "platform/app_folders.h"

namespace cairn::app {
namespace {

// The engine's folder inside our data and cache folders.
constexpr std::string_view kEngineFolderName = "webview";
// The program file's name, after which the engine named its folders before they had their own.
constexpr std::string_view kOldEngineFolderName = "cairn-note";

// The engine's folder inside `app_folder` (<base>/<identifier>), with the old one (<base>/cairn-note)
// moved there first when this is the first start since; the old folder when the move failed.
std::filesystem::path adopt_old_folder(const std::filesystem::path& app_folder) {
  const auto folder = app_folder / kEngineFolderName;
  const auto old_folder = app_folder.parent_path() / kOldEngineFolderName;
  auto moved = platform::move_folder_once(old_folder, folder);
  if (moved.has_value()) return folder;
  // With nothing under the old name there is no library to keep in view; the host reports a folder it
  // cannot create.
  std::error_code unreadable;
  if (!std::filesystem::exists(old_folder, unreadable)) return folder;
  log_line(kShellLog, moved.error().message + "; the web engine goes on using " + old_folder.string());
  return old_folder;
}

}  // namespace

Result<shell::EngineFolders> prepare_engine_folders() {
  const platform::AppFolders folders = platform::resolve_app_folders(kAppIdentifier);
  if (!folders.data.has_value()) return folders.data.error();
  if (!folders.cache.has_value()) return folders.cache.error();
  return shell::EngineFolders{.data = adopt_old_folder(*folders.data), .cache = adopt_old_folder(*folders.cache)};
}

}  // namespace cairn::app
