#pragma once

// The path plugin: text operations on POSIX paths, and the folders the page may name by number
// ("base directories"). Nothing here reads the disk, so the path commands need no scope: what a path
// may reach is checked by the plugin that touches it. Any thread, except where noted.

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "base/result.h"
#include "plugins/plugin_call.h"

namespace cairn::plugins {

// basename, dirname, extname, is_absolute, join, normalize, resolve, resolve_directory.
bool serve_path_command(PluginCall& call);

// "." and empty components dropped, ".." taken back over the component before it (at the root it stays
// the root, at the start of a relative path it is kept), no trailing "/"; "" becomes ".".
std::string normalize_path(std::string_view path);

// The parts joined with "/" (an absolute part does not restart the path) and normalised.
std::string join_paths(std::span<const std::string> parts);

// The parts taken from the last absolute one on (or from `working_folder` when none is), joined and
// normalised: always absolute.
std::string resolve_paths(std::span<const std::string> parts, std::string_view working_folder);

// The folder part, the last component, and its extension without the dot. Trailing "/" are ignored.
// Each fails when there is nothing to give: "/" has no name, "notes" no folder, "notes" no extension.
Result<std::string> path_dirname(std::string_view path);
Result<std::string> path_basename(std::string_view path, std::string_view strip_suffix);
Result<std::string> path_extname(std::string_view path);

// The folders the page may name by number (its base directories). "App" folders are the application's
// own: its data folder, and the configuration and cache folders named like it. Reads the environment.
enum class BaseDirectory : std::uint32_t {
  kAudio = 1,
  kCache = 2,
  kConfig = 3,
  kData = 4,
  kLocalData = 5,
  kDocument = 6,
  kDownload = 7,
  kPicture = 8,
  kPublic = 9,
  kVideo = 10,
  kResource = 11,
  kTemp = 12,
  kAppConfig = 13,
  kAppData = 14,
  kAppLocalData = 15,
  kAppCache = 16,
  kAppLog = 17,
  kDesktop = 18,
  kExecutable = 19,
  kFont = 20,
  kHome = 21,
  kRuntime = 22,
  kTemplate = 23,
};
Result<std::filesystem::path> resolve_base_directory(std::uint32_t directory,
                                                     const Result<std::filesystem::path>& data_folder);

}  // namespace cairn::plugins
