#pragma once

// Crash reports and the user's opt-out. The choice lives in an empty marker "crash-reports-off" in the
// configuration folder and in a process-wide switch that every outgoing event is tested against.
// Before an event leaves, the filter drops repeats and anything beyond ten distinct events a run,
// removes the machine name and the user record, and puts "~" in place of user names in paths.
//
// The switch is written on the main thread (the setup hook, the command) and read on any thread;
// the filter may run on any thread.

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "base/result.h"
#include "crash/crash_client.h"
#include "host/app_handle.h"

namespace cairn::app {

inline constexpr std::string_view kCrashReportsOffMarker = "crash-reports-off";
inline constexpr std::string_view kCrashReportEnvironment = "beta";
inline constexpr std::uint32_t kMaxCrashEventsPerRun = 10;

// On at process start, so that a crash before the setup hook is reported.
inline std::atomic<bool> crash_reports_enabled{true};

// Starts the crash-report client with the built-in endpoint (a build setting; empty sends nothing).
// run_app holds the guard for the rest of its life.
crash::CrashClientGuard init_crash_reporter();
// The same with another endpoint: how a test program points the client at a loopback server.
crash::CrashClientGuard init_crash_reporter(std::string endpoint);

// Sets the switch from the marker: off when anything of that name exists in the configuration folder,
// on otherwise, also when that folder cannot be resolved. The first step of the setup hook.
void load_crash_reports_flag(const host::AppHandle& app);

// The command: the switch changes at once and stays changed even when bringing the marker in line
// fails; a failure answers with the platform's text.
Result<void> set_crash_reports(const host::AppHandle& app, bool enabled);

// The keys of the events admitted in one run. Any thread.
class SeenCrashEvents {
 public:
  // Admits a key not seen before while fewer than ten were admitted.
  bool admit(const std::string& key);

 private:
  std::mutex mutex_;
  std::set<std::string> keys_;              // guarded by mutex_
  std::atomic<std::uint32_t> admitted_{0};  // written under mutex_
};

// The filter the client runs on every event before sending it: nothing when reports are off, for a
// repeat, or past the tenth distinct event of the run; else the event without machine name and user
// record, its message, exception values and the paths of its frames' modules passed through
// scrub_user_paths. An event is known by its first exception's "type:value", else its message, else
// the empty text, taken before scrubbing.
std::optional<crash::CrashEvent> filter_crash_event(crash::CrashEvent event);
// The same against the given set, for tests.
std::optional<crash::CrashEvent> filter_crash_event(crash::CrashEvent event, SeenCrashEvents& seen);

// Puts "~" in place of the user name after every "\Users\", "/Users/" and "/home/" in the text. The
// name runs up to a blank, '"', '\'', '/', '\\' or other white space, or to the end of the text.
std::string scrub_user_paths(std::string_view text);

}  // namespace cairn::app
