// The reading side of the spool: a report file left by a fatal signal or an uncaught exception becomes
// one crash event.

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <optional>
#include <sstream>
#include <string_view>
#include <utility>

#include "base/json_parse.h"
#include "base/log.h"
#include "base/regular_file.h"
#include "base/unique_fd.h"
#include "crash/crash_spool.h"
#include "crash/crash_spool_file.h"
#include "crash/loaded_modules.h"

namespace cairn::crash {
namespace {

constexpr std::string_view kEndLine = "\nend\n";
// A part still empty may belong to a writer between creating and locking it, which takes no time at
// all; one this old was left by a writer that died there.
constexpr std::chrono::minutes kAbandonedPartAge{1};

struct SignalName {
  int signal;
  const char* name;
  const char* description;
};

constexpr SignalName kSignalNames[] = {
    {SIGSEGV, "SIGSEGV", "Segmentation fault"},
    {SIGBUS, "SIGBUS", "Bus error"},
    {SIGILL, "SIGILL", "Illegal instruction"},
    {SIGFPE, "SIGFPE", "Floating-point exception"},
    {SIGABRT, "SIGABRT", "Aborted"},
};

struct SpoolFrame {
  std::uintptr_t address = 0;
  std::string function;
};

// The exception that ended the process, in place of a signal.
struct Thrown {
  std::string type;
  std::optional<std::string> value{};
};

struct SpoolReport {
  std::int64_t time_s = 0;
  std::optional<std::string> event_id;
  int signal = 0;
  std::optional<Thrown> thrown;
  std::optional<std::uintptr_t> address;
  std::optional<std::string> thread;
  std::vector<SpoolFrame> frames;
  std::string release;
  std::string environment;
  std::optional<std::string> server_name;
  json contexts = json::object();
  std::vector<LoadedModule> modules;
};

std::optional<std::uintptr_t> read_hex(std::string_view text) {
  if (!text.starts_with("0x") || text.size() == 2) return std::nullopt;
  std::uintptr_t value = 0;
  for (char c : text.substr(2)) {
    const int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
    if (digit < 0) return std::nullopt;
    value = value * 16 + static_cast<std::uintptr_t>(digit);
  }
  return value;
}

// "0x<start> 0x<end> <build id, or - for none> <path>"
std::optional<LoadedModule> read_module(const std::string& text) {
  std::istringstream fields(text);
  std::string start, end, build_id, path;
  if (!(fields >> start >> end >> build_id)) return std::nullopt;
  std::getline(fields >> std::ws, path);
  const auto start_address = read_hex(start);
  const auto end_address = read_hex(end);
  if (!start_address.has_value() || !end_address.has_value() || path.empty()) return std::nullopt;
  return LoadedModule{.start = *start_address,
                      .end = *end_address,
                      .build_id = build_id == "-" ? std::string() : std::move(build_id),
                      .path = std::move(path)};
}

// "0x<address>", then the function's name when the writer knew it.
std::optional<SpoolFrame> read_frame(std::string_view text) {
  const auto blank = text.find(' ');
  const auto address = read_hex(text.substr(0, blank));
  if (!address.has_value()) return std::nullopt;
  return SpoolFrame{.address = *address,
                    .function = blank == std::string_view::npos ? std::string() : std::string(text.substr(blank + 1))};
}

// {"type": "...", "value": "..."}, the value only when the exception had one.
std::optional<Thrown> read_thrown(std::string_view text) {
  auto parsed = parse_json(text);
  if (!parsed.has_value() || !parsed->is_object()) return std::nullopt;
  const json& object = parsed.value();
  const auto type = object.find("type");
  if (type == object.end() || !type->is_string()) return std::nullopt;
  Thrown thrown{.type = type->get<std::string>()};
  if (const auto value = object.find("value"); value != object.end()) {
    if (!value->is_string()) return std::nullopt;
    thrown.value = value->get<std::string>();
  }
  return thrown;
}

bool is_event_id(std::string_view text) {
  return text.size() == 32 &&
         std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

std::optional<SpoolReport> parse_report(std::string_view text) {
  if (!text.starts_with(kReportHeader) || !text.ends_with(kEndLine)) return std::nullopt;
  SpoolReport report;
  std::istringstream lines{
      std::string(text.substr(kReportHeader.size(), text.size() + 1 - kEndLine.size() - kReportHeader.size()))};
  for (std::string line; std::getline(lines, line);) {
    const auto blank = line.find(' ');
    if (blank == std::string::npos) return std::nullopt;
    const std::string_view key = std::string_view(line).substr(0, blank);
    const std::string value = line.substr(blank + 1);
    try {
      if (key == "time") {
        report.time_s = std::stoll(value);
      } else if (key == "id") {
        if (is_event_id(value)) report.event_id = value;
      } else if (key == "signal") {
        report.signal = std::stoi(value);
      } else if (key == "exception") {
        report.thrown = read_thrown(value);
        if (!report.thrown.has_value()) return std::nullopt;
      } else if (key == "address") {
        report.address = read_hex(value);
      } else if (key == "thread") {
        report.thread = value;
      } else if (key == "frame") {
        if (auto frame = read_frame(value); frame.has_value()) report.frames.push_back(std::move(*frame));
      } else if (key == "module") {
        if (auto module = read_module(value); module.has_value()) report.modules.push_back(std::move(*module));
      } else if (key == "release") {
        report.release = value;
      } else if (key == "environment") {
        report.environment = value;
      } else if (key == "server") {
        report.server_name = value;
      } else if (key == "contexts") {
        auto contexts = parse_json(value);
        if (!contexts.has_value()) return std::nullopt;
        report.contexts = std::move(contexts).value();
      }
    } catch (const std::exception&) {
      return std::nullopt;
    }
  }
  if (report.signal == 0 && !report.thrown.has_value()) return std::nullopt;
  return report;
}

// The exception a signal's report is known by; `stack` is the report's, innermost call first.
CrashException signal_exception(const SpoolReport& report, const std::vector<CrashFrame>& stack) {
  const auto* known = std::find_if(std::begin(kSignalNames), std::end(kSignalNames),
                                   [&](const SignalName& name) { return name.signal == report.signal; });
  const bool named = known != std::end(kSignalNames);
  CrashException exception{
      .type = named ? known->name : "signal " + std::to_string(report.signal),
      .mechanism = "signal",
  };
  std::string value = named ? known->description : "Fatal signal";
  if (report.address.has_value()) {
    std::ostringstream address;
    address << " at address 0x" << std::hex << *report.address;
    value += address.str();
  }
  // The crash is known by the file and offset of the faulting instruction, which stay the same from
  // one run to the next.
  if (!stack.empty() && !stack.front().module.empty()) {
    std::ostringstream where;
    where << " in " << stack.front().module << "+0x" << std::hex << stack.front().module_offset;
    value += where.str();
  }
  exception.value = std::move(value);
  return exception;
}

CrashEvent event_of(const SpoolReport& report) {
  std::vector<CrashFrame> stack;
  for (const SpoolFrame& spooled : report.frames) {
    stack.push_back(frame_at(spooled.address, report.modules));
    stack.back().function = spooled.function;
  }
  CrashException exception =
      report.thrown.has_value()
          ? CrashException{.type = report.thrown->type, .value = report.thrown->value, .mechanism = "terminate"}
          : signal_exception(report, stack);
  exception.stack = std::move(stack);
  CrashEvent event{
      .event_id = report.event_id.value_or(new_event_id()),
      .timestamp_s = report.time_s,
      .server_name = report.server_name,
      .contexts = report.contexts,
      .release = report.release,
      .environment = report.environment,
  };
  if (report.thread.has_value()) event.tags["thread"] = *report.thread;
  event.exceptions.push_back(std::move(exception));
  return event;
}

enum class EntryKind { kReport, kPart };

struct SpoolEntry {
  std::filesystem::path path;
  EntryKind kind;
  std::filesystem::file_type type;  // of the entry itself, not of what a link points to
};

std::vector<SpoolEntry> spool_entries(const std::filesystem::path& folder) {
  std::vector<SpoolEntry> entries;
  std::error_code error;
  for (std::filesystem::directory_iterator entry(folder, error), end; !error && entry != end; entry.increment(error)) {
    const std::string name = entry->path().filename().string();
    const bool part = name.ends_with(kReportPartSuffix);
    if (!part && !name.ends_with(kCrashReportSuffix)) continue;
    std::error_code type_error;
    const auto type = entry->symlink_status(type_error).type();
    if (type_error) continue;
    entries.push_back({.path = entry->path(), .kind = part ? EntryKind::kPart : EntryKind::kReport, .type = type});
  }
  // Names start with the time of the crash.
  std::sort(entries.begin(), entries.end(),
            [](const SpoolEntry& left, const SpoolEntry& right) { return left.path < right.path; });
  return entries;
}

void drop_incomplete(const std::filesystem::path& file) {
  log_line(kShellLog, "crash report dropped, its spool file was incomplete: " + file.filename().string());
  ::unlink(file.c_str());
}

// Reads the report `fd`, whose lock this start holds, and gives the file its fate.
void handle_locked_report(int fd, const std::filesystem::path& file, EntryKind kind,
                          const SpooledReportHandler& handle) {
  struct stat status {};
  // Sent and removed by another start since the folder was read, or put there by someone else.
  if (::fstat(fd, &status) != 0 || status.st_nlink == 0 || !S_ISREG(status.st_mode)) return;
  // A part whose lock this start holds and that has content was left by a writer that died, and is read
  // like any report; an empty one may be a writer's that is about to lock it.
  if (kind == EntryKind::kPart && status.st_size == 0) {
    if (std::chrono::seconds(::time(nullptr) - status.st_mtime) > kAbandonedPartAge) drop_incomplete(file);
    return;
  }
  const auto text = read_open_file(fd);
  // A report that cannot be read is dropped as one left half-written.
  auto report = text.has_value() ? parse_report(*text) : std::nullopt;
  if (!report.has_value()) {
    drop_incomplete(file);
    return;
  }
  if (handle(event_of(*report)) == SpooledReportFate::kRemove) ::unlink(file.c_str());
}

}  // namespace

void handle_spooled_crash_events(const std::filesystem::path& folder, const SpooledReportHandler& handle) {
  for (const SpoolEntry& entry : spool_entries(folder)) {
    if (entry.type != std::filesystem::file_type::regular) {
      // Never opened: only the entry goes, not what a link points to. A folder stays, taking no place.
      if (::unlink(entry.path.c_str()) == 0) {
        log_line(kShellLog, "crash spool entry removed, it was not a regular file: " + entry.path.filename().string());
      }
      continue;
    }
    const UniqueFd fd(::open(entry.path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    // Held until the report is sent or kept. A report whose lock is taken is being sent by another
    // start; a part whose lock is taken is being written.
    if (!fd.valid() || ::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) continue;
    handle_locked_report(fd.get(), entry.path, entry.kind, handle);
  }
}

void handle_held_report(HeldReport report, const SpooledReportHandler& handle) {
  handle_locked_report(report.file.get(), report.path, EntryKind::kReport, handle);
}

}  // namespace cairn::crash
