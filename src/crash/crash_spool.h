#pragma once

// Reports of fatal signals. A signal handler cannot build JSON or talk HTTP, so on SIGSEGV, SIGBUS,
// SIGILL, SIGFPE or SIGABRT it writes what it finds (signal, fault address, return addresses, the
// modules mapped into the process with their build ids) together with a block prepared at start
// (release, environment, machine name, contexts) to a new file "<seconds>.<nanoseconds>-<pid>.crash"
// in the spool folder, using async-signal-safe calls only, and then lets the signal take its previous
// course. The next start turns each such file into an event; a file stays until its report was sent,
// so a crash on an offline machine is reported when the machine is back online. The folder holds at
// most kMaxSpooledReports reports: the handler removes the oldest to make room for its own.
//
// The handlers run on an alternate signal stack, so an overflowed main-thread stack is reported too.
// Installing and removing are done by the crash-report client on one thread; the handlers may run on
// any thread.

#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>

#include "base/result.h"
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

// Hands each report in the folder to `handle` as an event, oldest first, and removes the file when it
// says so. A report is locked while it is handled, so that two starts at once do not both send it; one
// that another start is handling is passed over. A half-written or unreadable file is removed without
// a report; this process's own report is left, since it is still being written if it exists.
void handle_spooled_crash_events(const std::filesystem::path& folder,
                                 const std::function<SpooledReportFate(CrashEvent event)>& handle);

}  // namespace cairn::crash
