/*
 * Supplies the settings fixed at build time, with empty text for a macro the build leaves
 * undefined, and adds the path of the running program.
 */
#include "updater/updater_settings.h"

#include <system_error>

#ifndef CAIRN_UPDATER_ENDPOINT
#define CAIRN_UPDATER_ENDPOINT ""
#endif
#ifndef CAIRN_UPDATER_PUBLIC_KEY
#define CAIRN_UPDATER_PUBLIC_KEY ""
#endif
#ifndef CAIRN_UPDATER_CURRENT_VERSION
#define CAIRN_UPDATER_CURRENT_VERSION ""
#endif

namespace cairn::updater {

// Chosen when compiling, so a 32-bit x86 build still names linux-i686 on a 64-bit machine.
std::string updater_target() {
#if defined(__x86_64__)
  return "linux-x86_64";
#elif defined(__aarch64__)
  return "linux-aarch64";
#elif defined(__i386__)
  return "linux-i686";
#elif defined(__arm__)
  return "linux-armv7";
#else
  return "linux-unknown";
#endif
}

UpdaterSettings built_in_updater_settings() {
  // With an error_code, a failed read does not throw; the path is then left empty.
  std::error_code error;
  std::filesystem::path executable = std::filesystem::read_symlink("/proc/self/exe", error);
  return UpdaterSettings{
      .endpoint = CAIRN_UPDATER_ENDPOINT,
      .public_key = CAIRN_UPDATER_PUBLIC_KEY,
      .current_version = CAIRN_UPDATER_CURRENT_VERSION,
      .target = updater_target(),
      .executable = error ? std::filesystem::path() : std::move(executable),
  };
}

}  // namespace cairn::updater
