#pragma once

// The updater's settings: where it asks for updates, which key their packages must be signed with,
// which version is running and which file an update replaces. The built-in values come from the build
// (CMake cache variables CAIRN_UPDATER_ENDPOINT and CAIRN_UPDATER_PUBLIC_KEY, both empty unless the
// build names them); tests give their own. Plain values; any thread.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>

namespace cairn::updater {

struct UpdaterSettings {
  // The manifest's address; empty when this build has no update server.
  std::string endpoint;
  // The base64 text of the public-key file whose second line holds the Ed25519 key that signs packages.
  std::string public_key;
  // The running version; a manifest offers an update only with a greater one.
  std::string current_version;
  // The manifest's name for this platform, e.g. "linux-x86_64".
  std::string target;
  // The program file an install replaces.
  std::filesystem::path executable;
  std::chrono::milliseconds check_time_limit{30'000};
  std::chrono::milliseconds download_time_limit{1'800'000};
  // A larger package is refused while it downloads, so a wrong address cannot fill the memory.
  std::uint64_t max_package_bytes = std::uint64_t{512} << 20;
};

// "linux-" and the processor family this program was built for.
std::string updater_target();

// The build's settings, with the running program's own file as the one to replace. The program file
// is resolved here, at start, while it still has its name (once replaced it reads as deleted).
UpdaterSettings built_in_updater_settings();

}  // namespace cairn::updater
