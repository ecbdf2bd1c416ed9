#pragma once

// Reports of fatal signals. A signal handler cannot build JSON or talk HTTP, so on SIGSEGV, SIGBUS,
// SIGILL, SIGFPE or SIGABRT it writes what it finds (signal, fault address, return addresses, the
// modules mapped into the process with their build ids) together with a block prepared at start
// (release, environment, machine name, contexts) to "<pid>.crash" in the spool folder, using
// async-signal-safe calls only, and then lets the signal take its previous course. The next start
// turns each such file into an event.
//
// The handlers run on an alternate signal stack, so an overflowed main-thread stack is reported too.
// Installing and removing are done by the crash-report client on one thread; the handlers may run on
// any thread.

#include <filesystem>
#include <string>
#include <vector>

#include "base/result.h"
#include "crash/crash_event.h"

namespace cairn::platform {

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

// Reads the reports in the folder and removes them. A file that another process removed first is left
// to it; a half-written or unreadable file is removed without a report.
std::vector<CrashEvent> take_spooled_crash_events(const std::filesystem::path& folder);

}  // namespace cairn::platform
