/*
 * Takes an update through three calls: check asks the endpoint and stores a newer manifest under a
 * fresh id, download fetches and verifies the package for that id, and install writes the kept
 * bytes over the program file. The id ties the calls together, so an id that check has not issued
 * is refused, and install needs a finished download. The pending map and the id counter share one
 * mutex, which is not held during network or disk work, so a slow transfer does not block the
 * other calls.
 */
#include "updater/updater_service.h"

#include <utility>
#include <variant>

#include "platform/address.h"
#include "platform/http_client.h"
#include "updater/updater_install.h"
#include "updater/updater_messages.h"

namespace cairn::updater {

Updater::Updater(UpdaterSettings settings) : settings_(std::move(settings)) {}

Result<UpdateKey> Updater::trusted_key() const {
  if (settings_.public_key.empty()) return Error{std::string(kUpdaterNoKeyText)};
  return read_update_key(settings_.public_key);
}

Result<std::optional<AvailableUpdate>> Updater::check() {
  if (settings_.endpoint.empty()) return Error{std::string(kUpdaterNoServerText)};
  // A build that could verify nothing must not offer an update either.
  if (auto key = trusted_key(); !key.has_value()) return key.error();
  // Parsed before the request, so a build whose own version cannot be read fails without using the
  // network.
  auto current = read_version(settings_.current_version);
  if (!current.has_value()) return with_cause(kUpdaterBadVersionText, current.error());
  if (auto address = platform::check_service_address(settings_.endpoint); !address.has_value()) {
    return with_cause(kUpdaterServerAddressText, address.error());
  }

  platform::HttpRequest request;
  request.url = settings_.endpoint;
  request.headers = {{"Accept", "application/json"}};
  request.time_limit = settings_.check_time_limit;
  const platform::HttpOutcome outcome = platform::send_http_request(request);
  if (const auto* failure = std::get_if<platform::HttpFailure>(&outcome)) {
    return with_cause(kUpdaterUnreachableText, Error{failure->text});
  }
  const auto& reply = std::get<platform::HttpReply>(outcome);
  if (reply.status == 204) return std::optional<AvailableUpdate>();
  if (reply.status != 200) return Error{std::string(kUpdaterServerStatusText) + std::to_string(reply.status)};

  auto manifest = read_update_manifest(reply.body, settings_.target);
  if (!manifest.has_value()) return manifest.error();
  // The manifest reader has checked the version already.
  if (compare_versions(read_version(manifest->version).value(), *current) <= 0) {
    // Equal counts as nothing new: with 1.4.0 running, a manifest for 1.4.0 or 1.3.9 ends here and
    // uses up no id.
    return std::optional<AvailableUpdate>();
  }
  std::lock_guard lock(mutex_);
  const std::uint64_t id = next_id_++;
  // The manifest is copied here because the return value below moves from it. A repeated check
  // gets its own id, and earlier ids stay usable.
  pending_[id] = Pending{.manifest = *manifest, .package = nullptr};
  return std::optional<AvailableUpdate>(AvailableUpdate{
      .id = id,
      .current_version = settings_.current_version,
      .manifest = std::move(manifest).value(),
  });
}

Result<std::string> Updater::fetch_package(const std::string& url) const {
  // This address comes from the manifest, not from the settings, so it has to pass the same check
  // as the endpoint.
  if (auto address = platform::check_service_address(url); !address.has_value()) {
    return with_cause(kUpdaterPackageAddressText, address.error());
  }
  std::string package;
  bool too_large = false;
  platform::HttpRequest request;
  request.url = url;
  request.time_limit = settings_.download_time_limit;
  request.on_body = [&](std::string_view piece) {
    // The subtraction cannot wrap, because the package never grows past the limit. With a limit of
    // 100 and 90 bytes held, a piece of 10 is taken and one of 11 is refused.
    too_large = piece.size() > settings_.max_package_bytes - package.size();
    if (!too_large) package.append(piece);
    return !too_large;
  };
  const platform::HttpOutcome outcome = platform::send_http_request(request);
  // Tested before the outcome, so a refused transfer is reported by its size whatever the client
  // returns for it.
  if (too_large) {
    return Error{std::string(kUpdaterPackageTooLargeText) + std::to_string(settings_.max_package_bytes) + " bytes"};
  }
  if (const auto* failure = std::get_if<platform::HttpFailure>(&outcome)) {
    return with_cause(kUpdaterDownloadFailedText, Error{failure->text});
  }
  const auto& reply = std::get<platform::HttpReply>(outcome);
  if (reply.status != 200) return Error{std::string(kUpdaterPackageStatusText) + std::to_string(reply.status)};
  return package;
}

Result<void> Updater::download(std::uint64_t update_id) {
  // Copied out so that the lock is free during the transfer, which may take up to 1,800,000 ms, or
  // 30 minutes, by default.
  UpdateManifest manifest;
  {
    std::lock_guard lock(mutex_);
    const auto found = pending_.find(update_id);
    if (found == pending_.end()) return Error{std::string(kUpdaterUnknownUpdateText)};
    manifest = found->second.manifest;
  }
  auto key = trusted_key();
  if (!key.has_value()) return key.error();
  auto package = fetch_package(manifest.url);
  if (!package.has_value()) return package.error();
  if (auto verified = verify_update_package(*package, manifest.signature, *key); !verified.has_value()) {
    return verified.error();
  }
  if (!is_linux_program(*package)) return Error{std::string(kUpdaterNotProgramText)};

  // Shared ownership lets an install that already holds the pointer go on reading while a later
  // download clears the map's reference.
  auto kept = std::make_shared<const std::string>(std::move(package).value());
  std::lock_guard lock(mutex_);
  // Looked up again because the lock was released meanwhile: an install of the same id on another
  // thread may have erased the entry.
  const auto found = pending_.find(update_id);
  if (found == pending_.end()) return Error{std::string(kUpdaterUnknownUpdateText)};
  // One downloaded package at a time: a package can be as large as the whole program.
  for (auto& [id, pending] : pending_) pending.package = nullptr;
  found->second.package = std::move(kept);
  return {};
}

Result<void> Updater::install(std::uint64_t update_id) {
  std::shared_ptr<const std::string> package;
  {
    std::lock_guard lock(mutex_);
    const auto found = pending_.find(update_id);
    if (found == pending_.end()) return Error{std::string(kUpdaterUnknownUpdateText)};
    package = found->second.package;
  }
  // Null before the first download of this id, and again once a download of another id has cleared
  // it.
  if (package == nullptr) return Error{std::string(kUpdaterNotDownloadedText)};
  if (auto installed = install_program_file(settings_.executable, *package); !installed.has_value()) {
    return installed.error();
  }
  // Erased only after the file was replaced, so a failed install leaves the entry in place for
  // another try.
  std::lock_guard lock(mutex_);
  pending_.erase(update_id);
  return {};
}

}  // namespace cairn::updater
