#pragma once

// How a report file comes into the spool, for both of its writers: the fatal-signal handler and the
// uncaught-exception path. A report is made as "<name>.crash.part", created exclusively and never
// through a link, and locked (flock) before its first byte is written; once complete it is synced and
// renamed to "<name>.crash", and the lock is held until its descriptor is closed. So a ".crash" file is
// always complete, and a part that a reader can lock and that has content was left by a writer that
// died. Only a part still empty is ambiguous: its writer may be between creating and locking it.
//
// The file: the header line, then one "<key> <value>" line each, then "end":
//   time <seconds since 1970>
//   id <the event's id, 32 hex digits>                 when the writer had one
//   signal <number>, or exception <JSON object: "type", and "value" when the exception has one>
//   address 0x<fault address>                          a fault's only
//   thread <name>
//   frame 0x<address>[ <function>]                     one a call, innermost first
//   release, environment, server, contexts <JSON>      the block prepared at start
//   module 0x<start> 0x<end> <build id, or - for none> <path>
//
// Everything below but block_lines is async-signal-safe: system calls only, in memory the caller
// prepared.

#include <dirent.h>
#include <limits.h>
#include <time.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/unique_fd.h"
#include "crash/crash_spool.h"

namespace cairn::crash {

inline constexpr std::string_view kReportHeader = "cairn-crash-report 2\n";
inline constexpr char kReportPartSuffix[] = ".crash.part";

// The lines of the block every report carries besides what its writer finds. Not for a signal handler:
// made once at start.
std::string block_lines(const SpoolBlock& block);

// The names of one report: unique, and in the order the reports were written, since they start with
// the time.
struct ReportNames {
  char report[80] = {};  // "<seconds>.<nanoseconds>-<pid>.crash"
  char part[80] = {};    // the same with ".part" after it
};
void name_report(const struct timespec& now, ReportNames& names);

// The memory make_room works in, made before a signal handler needs it.
struct SpoolRoom {
  alignas(struct dirent64) char entries[4096] = {};
  char oldest[NAME_MAX + 1] = {};
};

// Leaves fewer than kMaxSpooledReports reports in the folder, so that with a new one it holds at most
// that many, however long the machine stays offline. Only regular ".crash" files count; the oldest
// goes first.
void make_room(int folder_fd, SpoolRoom& room);

// Creates the report's part owner-only and locks it; an invalid descriptor when it cannot be made.
UniqueFd create_locked_part(int folder_fd, const ReportNames& names);

// Syncs the part written through `fd` and gives it its report name; the lock stays with `fd`. A part
// that is not `complete`, or cannot be renamed, is removed instead. Returns whether the report is in
// place.
enum class PartState { kComplete, kIncomplete };
bool publish_report(int folder_fd, int fd, const ReportNames& names, PartState state);

// Puts the decimal digits of `value`, at least `min_digits` of them with zeros in front, at `out`;
// returns how many.
std::size_t format_decimal(char* out, unsigned long long value, int min_digits = 1);

// Buffered writes to a file descriptor without allocation; remembers whether any write failed.
class SignalWriter {
 public:
  explicit SignalWriter(int fd) : fd_(fd) {}
  ~SignalWriter() { flush(); }
  SignalWriter(const SignalWriter&) = delete;
  SignalWriter& operator=(const SignalWriter&) = delete;

  void text(const char* text, std::size_t size);
  void text(std::string_view text) { this->text(text.data(), text.size()); }
  void decimal(long long value);
  void hex(std::uintptr_t value);
  // Lower-case hex digits of each byte, two a byte.
  void hex_bytes(const unsigned char* bytes, std::size_t size);

  // Writes out what is buffered; returns whether everything written so far reached the file.
  bool flush();

 private:
  int fd_;
  char buffer_[4096];
  std::size_t used_ = 0;
  bool failed_ = false;
};

}  // namespace cairn::crash
