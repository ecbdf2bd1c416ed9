#pragma once

// The spool: crash reports on disk, each waiting until a start of the program sends it.
//
// A signal handler cannot build JSON or talk HTTP, so on SIGSEGV, SIGBUS, SIGILL, SIGFPE or SIGABRT it
// writes what it finds (signal, fault address, return addresses, the modules mapped into the process
// with their build ids) together with a block prepared at start (release, environment, machine name,
// contexts) to a new report, using async-signal-safe calls only, and then lets the signal take its
// previous course. An uncaught exception's event is written the same way before it is sent, so that it
// is not lost when it cannot be sent before the process ends.
//
// A report is "<seconds>.<nanoseconds>-<pid>.crash". Its writer holds a lock (flock) on it from before
// its first byte until it is complete (crash/crash_spool_file.h), and a start holds the lock while it
// sends it, so that a report is sent by whichever start takes it first and by no other meanwhile; the
// pid in the name decides nothing, since a later start in a fresh pid namespace may have the same. A
// report stays until its event was taken by the endpoint or dropped by the filter, so a crash on an
// offline machine is reported when the machine is back online. The folder holds at most
// kMaxSpooledReports reports: a writer removes the oldest to make room for its own.
//
// The handlers run on an alternate signal stack, so an overflowed main-thread stack is reported too.
// Installing and removing are done by the crash-report client on one thread; the handlers may run on
// any thread, and so may the functions that read and write reports.

#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>

#include "base/result.h"
#include "base/unique_fd.h"
#include "crash/crash_event.h"

namespace cairn::crash {

inline constexpr std::size_t kMaxSpooledReports = 10;
inline constexpr char kCrashReportSuffix[] = ".crash";

// What every signal-time report carries besides what the handler finds.
struct SpoolBlock {
  std::string release;
  std::string environment;
  std::optional<std::string> server_name;
  json contexts = json::object();
};

// Creates the spool folder (owner-only) and installs the handlers. At most one spool is installed in
// a process; a second call fails.
Result<void> install_crash_spool(const std::filesystem::path& folder, const SpoolBlock& block);

// Puts back the handlers that were there before; the spool's files stay for the next start.
void remove_crash_spool();

// The coming SIGABRT belongs to a crash already reported another way and writes no file.
void skip_abort_report();

// What becomes of a spooled report once it was handed over.
enum class SpooledReportFate {
  kRemove,  // sent, or not to be sent at all
  kKeep,    // for a later start
};

using SpooledReportHandler = std::function<SpooledReportFate(CrashEvent event)>;

// Hands each report in the folder to `handle` as an event, oldest first, and removes the file when it
// says so. A report is locked while it is handled; one whose lock its writer or another start holds is
// passed over. A file that is not a complete report is removed without a report once it is sure that
// its writer died; so is any entry of a report's name that is not a regular file, and never what a
// link points to.
void handle_spooled_crash_events(const std::filesystem::path& folder, const SpooledReportHandler& handle);

// A complete report written by this process and still locked by it through `file`, so that no other
// start sends it meanwhile; when the process ends first, the report is the next start's.
struct HeldReport {
  UniqueFd file;
  std::filesystem::path path;
};

// Writes the event, of an exception that is ending the process, to the folder as a complete report:
// the first exception's type and value instead of a signal, its stack with the modules it ran in, the
// thread tag, event id, time, release, environment, machine name and contexts. Not in a signal handler.
Result<HeldReport> spool_crash_event(const std::filesystem::path& folder, const CrashEvent& event);

// Hands the held report to `handle` as handle_spooled_crash_events does, then lets go of its lock.
// Any thread.
void handle_held_report(HeldReport report, const SpooledReportHandler& handle);

}  // namespace cairn::crash
