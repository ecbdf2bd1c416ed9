#pragma once

// The updater: asks the build's update server whether a newer version exists, downloads the package of
// such an update and accepts it only when its signature verifies against the build's key, then puts it
// in place. The page's commands map onto it one to one: check gives an update id, download and install
// take it. A downloaded package is kept in memory until it is installed or another one is downloaded.
//
// Blocking (network and disk); every member may be called from any thread.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "base/json_read.h"
#include "base/result.h"
#include "updater/updater_manifest.h"
#include "updater/updater_settings.h"
#include "updater/updater_signature.h"

namespace cairn::updater {

struct AvailableUpdate {
  std::uint64_t id = 0;
  std::string current_version;
  UpdateManifest manifest;
};

class Updater {
 public:
  explicit Updater(UpdaterSettings settings);

  // Nothing when the server offers no newer version (an answer 204 without a manifest, or a version
  // that is not greater than the running one).
  Result<std::optional<AvailableUpdate>> check();

  // Fetches the package of a checked update and keeps it once its signature verifies.
  Result<void> download(std::uint64_t update_id);

  // Replaces the program file with the downloaded package.
  Result<void> install(std::uint64_t update_id);

 private:
  // NOLINTNEXTLINE(bugprone-exception-escape): nlohmann::json's null constructor never takes its throwing branch.
  struct Pending {
    UpdateManifest manifest;
    std::shared_ptr<const std::string> package;  // set once downloaded and verified
  };

  Result<UpdateKey> trusted_key() const;
  Result<std::string> fetch_package(const std::string& url) const;

  const UpdaterSettings settings_;

  std::mutex mutex_;
  std::map<std::uint64_t, Pending> pending_;  // guarded by mutex_
  std::uint64_t next_id_ = 1;                 // guarded by mutex_
};

}  // namespace cairn::updater
