/*
 * Starts the crash client, keeps the user's choice in step with a marker in the configuration
 * folder, and filters what the client is about to send. The client reaches the filter through
 * before_send; the filter tests the switch, asks a process-wide set whether the event is new, and
 * then strips and scrubs it. Loading or setting the choice writes the switch that the filter
 * reads, so a change applies to the next event without restarting the client.
 */
#include "app/crash_reports.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "app/app_identity.h"
#include "base/os_error.h"
#include "base/text.h"
#include "base/unique_fd.h"
#include "platform/app_folders.h"

#ifndef CAIRN_CRASH_REPORT_ENDPOINT
#define CAIRN_CRASH_REPORT_ENDPOINT ""
#endif

namespace cairn::app {
namespace {

// Where a fatal signal's report waits for the next start, inside the data folder.
constexpr std::string_view kCrashSpoolFolder = "crash-spool";

bool marker_exists(const std::filesystem::path& marker) {
  struct stat info {};
  return ::stat(marker.c_str(), &info) == 0;
}

SeenCrashEvents& seen_this_run() {
  // Never destroyed: a crash while the process exits still filters against it.
  static auto* seen = new SeenCrashEvents;
  return *seen;
}

// Only the first exception counts: type "E" with value "x" gives "E:x", and without a value "E:".
// Two events that differ only in their stacks therefore count as the same one.
std::string event_key(const crash::CrashEvent& event) {
  if (!event.exceptions.empty()) {
    const auto& first = event.exceptions.front();
    return first.type + ":" + first.value.value_or("");
  }
  return event.message.value_or("");
}

bool ends_user_name(char32_t cp) {
  return cp == U' ' || cp == U'"' || cp == U'\'' || cp == U'/' || cp == U'\\' || is_white_space(cp);
}

}  // namespace

crash::CrashClientGuard init_crash_reporter() { return init_crash_reporter(CAIRN_CRASH_REPORT_ENDPOINT); }

crash::CrashClientGuard init_crash_reporter(std::string endpoint) {
  crash::CrashClientSettings settings{
      .endpoint = std::move(endpoint),
      .release = "cairn-note@" + std::string(kAppVersion),
      .environment = std::string(kCrashReportEnvironment),
      .before_send = [](crash::CrashEvent event) { return filter_crash_event(std::move(event)); },
  };
  // Without a data folder the client still starts, with spool_folder left at its default.
  if (auto data = platform::resolve_app_folders(kAppIdentifier).data; data.has_value()) {
    settings.spool_folder = *data / kCrashSpoolFolder;
  }
  return crash::start_crash_client(std::move(settings));
}

void load_crash_reports_flag(const host::AppHandle& app) {
  const auto folder = app.config_folder();
  const bool off = folder.has_value() && marker_exists(*folder / kCrashReportsOffMarker);
  crash_reports_enabled.store(!off, std::memory_order_relaxed);
}

Result<void> set_crash_reports(const host::AppHandle& app, bool enabled) {
  crash_reports_enabled.store(enabled, std::memory_order_relaxed);
  const auto folder = app.config_folder();
  if (!folder.has_value()) return folder.error();
  const auto marker = *folder / kCrashReportsOffMarker;
  // Failures answer with the system's reason alone: the page shows the text, and a path here would
  // show the user's home folder.
  if (enabled) {
    // Turning reports on twice is no failure: without a marker, unlink would fail with ENOENT.
    if (!marker_exists(marker)) return {};
    if (::unlink(marker.c_str()) != 0) return os_error(errno);
    return {};
  }
  // O_CREAT makes the file but not its parent folder, so the folder has to exist first.
  if (auto created = platform::create_owner_only_folder(*folder, platform::FolderErrorText::kReasonOnly);
      !created.has_value()) {
    return created.error();
  }
  const UniqueFd marker_file(::open(marker.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
  if (!marker_file.valid()) return os_error(errno);
  return {};
}

bool SeenCrashEvents::admit(const std::string& key) {
  std::lock_guard lock(mutex_);
  // The test and the insert share one lock, so two threads with the same key cannot both be
  // admitted. A refused key is not stored, so the set stops growing after ten.
  if (keys_.contains(key) || admitted_.load() >= kMaxCrashEventsPerRun) return false;
  keys_.insert(key);
  admitted_.fetch_add(1);
  return true;
}

std::optional<crash::CrashEvent> filter_crash_event(crash::CrashEvent event) {
  return filter_crash_event(std::move(event), seen_this_run());
}

std::optional<crash::CrashEvent> filter_crash_event(crash::CrashEvent event, SeenCrashEvents& seen) {
  // The switch is tested before admit, so events dropped while reports are off use up none of the
  // ten places.
  if (!crash_reports_enabled.load(std::memory_order_relaxed)) return std::nullopt;
  if (!seen.admit(event_key(event))) return std::nullopt;
  event.server_name.reset();
  event.user.reset();
  if (event.message.has_value()) event.message = scrub_user_paths(*event.message);
  for (auto& exception : event.exceptions) {
    if (exception.value.has_value()) exception.value = scrub_user_paths(*exception.value);
    // A program or library may run from the user's home folder.
    for (auto& frame : exception.stack) frame.module = scrub_user_paths(frame.module);
  }
  return event;
}

std::string scrub_user_paths(std::string_view text) {
  static constexpr std::string_view kMarkers[] = {"\\Users\\", "/Users/", "/home/"};
  std::string out;
  out.reserve(text.size());
  std::size_t rest = 0;
  for (;;) {
    // npos is the largest size_t, so a real match is always smaller and the earliest marker wins;
    // if none matches, found stays npos.
    std::size_t found = std::string_view::npos;
    std::size_t marker_bytes = 0;
    for (std::string_view marker : kMarkers) {
      const std::size_t at = text.find(marker, rest);
      if (at < found || (at == found && marker.size() < marker_bytes)) {
        found = at;
        marker_bytes = marker.size();
      }
    }
    if (found == std::string_view::npos) {
      out.append(text.substr(rest));
      return out;
    }
    out.append(text.substr(rest, found + marker_bytes - rest));
    out += '~';
    std::size_t position = found + marker_bytes;
    // Steps by whole code points and stops in front of the character that ends the name. That
    // character is left for the next round because it may begin a marker: in "/home/ann/home/bob"
    // the scan stops at 9, and the result is "/home/~/home/~".
    while (position < text.size()) {
      std::size_t next = position;
      if (ends_user_name(decode_next(text, next))) break;
      position = next;
    }
    rest = position;
  }
}

}  // namespace cairn::app
