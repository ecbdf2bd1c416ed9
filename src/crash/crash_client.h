#pragma once

// The process's crash-report client. While its guard lives it catches
//   - an exception that leaves any thread uncaught (std::terminate): the event is built and written to
//     the spool (crash/crash_spool.h) as a complete report, then filtered and sent from the crashing
//     thread's side, waiting up to the shutdown wait before the process ends. The report leaves the
//     spool once the endpoint took it or the filter dropped it; otherwise a later start sends it. The
//     abort that follows adds no second report. Without a spool folder it is only sent at once;
//   - a fatal signal (SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT): a signal handler may not build or
//     send anything, so what it finds goes to the spool and is sent, filtered, by
//     send_spooled_crash_events() at a later start.
// Every event passes the application's filter first; what passes is posted as JSON to the endpoint by
// one sending thread, one event at a time. With an empty endpoint nothing is caught, spooled or sent.
//
// The endpoint is an https address, or plain http to a loopback address for tests. A user part in it
// (the project's public key) is taken out of the address and sent in the "X-Crash-Report-Key" header,
// since the HTTP client never puts credentials into an address.
//
// One client per process; start and drop the guard on one thread. capture and the spool call may come
// from any thread.

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>

#include "crash/crash_event.h"

namespace cairn::crash {

// Returns the event to send, possibly changed, or nothing to drop it. Called on the thread that
// captured the event (the sending thread for spooled ones); must not throw.
using CrashEventFilter = std::function<std::optional<CrashEvent>(CrashEvent event)>;

struct CrashClientSettings {
  std::string endpoint{};  // empty: the client does nothing
  std::string release{};
  std::string environment{};
  CrashEventFilter before_send{};
  // Where reports wait until they are sent; empty: fatal signals are not reported, and an uncaught
  // exception's report is lost when it cannot be sent before the process ends.
  std::filesystem::path spool_folder{};
  // How long the end of the process waits for events still being sent.
  std::chrono::milliseconds shutdown_wait{2000};
  // The whole exchange of one report.
  std::chrono::milliseconds send_time_limit{30'000};
};

// Owns the running client. Dropping it stops catching crashes and waits up to the shutdown wait for
// events being sent; a sending thread still busy after that is left to finish on its own.
class CrashClientGuard {
 public:
  CrashClientGuard() = default;
  ~CrashClientGuard();
  CrashClientGuard(CrashClientGuard&& other) noexcept : active_(std::exchange(other.active_, false)) {}
  CrashClientGuard& operator=(CrashClientGuard&&) = delete;
  CrashClientGuard(const CrashClientGuard&) = delete;

  // Whether this guard holds a client that catches and sends (an endpoint was set and accepted).
  bool active() const { return active_; }

 private:
  friend CrashClientGuard start_crash_client(CrashClientSettings settings);
  explicit CrashClientGuard(bool active) : active_(active) {}

  bool active_ = false;
};

// Starts the client and makes it the process's. A refused endpoint, or a second client in the same
// process, is logged and gives an inactive guard; the application runs on without reports.
CrashClientGuard start_crash_client(CrashClientSettings settings);

// Filters the event and queues it for sending; nothing without an active client.
void capture_crash_event(CrashEvent event);

// Queues the reports that crashes left in the spool folder in earlier runs, or in another start running
// now. They pass the filter when they are sent, so call this once the filter has everything it decides
// by. A report that the filter drops or the endpoint takes (2xx) leaves the spool; one that could not be
// sent stays for the next start.
void send_spooled_crash_events();

// Waits until every queued event is sent or has failed, or until the time is up. Returns whether the
// queue ran empty.
bool flush_crash_events(std::chrono::milliseconds wait);

}  // namespace cairn::crash
