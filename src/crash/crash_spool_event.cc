// The exception side of the spool: the event of an exception that is ending the process becomes a
// report file before it is sent, so that a later start sends it when this one cannot.

#include <fcntl.h>
#include <time.h>

#include <cerrno>
#include <map>
#include <memory>
#include <string_view>
#include <utility>

#include "base/os_error.h"
#include "crash/crash_spool.h"
#include "crash/crash_spool_file.h"

namespace cairn::crash {
namespace {

// Each value is one line of the file.
std::string one_line(std::string_view text) {
  std::string line(text);
  for (char& c : line) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  return line;
}

void write_report(SignalWriter& out, const CrashEvent& event) {
  const CrashException& exception = event.exceptions.front();
  out.text(kReportHeader);
  out.text("time ");
  out.decimal(event.timestamp_s);
  out.text("\nid ");
  out.text(one_line(event.event_id));
  json thrown = {{"type", exception.type}};
  if (exception.value.has_value()) thrown["value"] = *exception.value;
  out.text("\nexception ");
  out.text(thrown.dump(-1, ' ', false, json::error_handler_t::replace));
  out.text("\n");
  if (const auto thread = event.tags.find("thread"); thread != event.tags.end() && thread->is_string()) {
    out.text("thread " + one_line(thread->get<std::string>()) + "\n");
  }
  // Each module once, as a signal's report lists them, so that the reader names the frames alike.
  std::map<std::uintptr_t, const CrashFrame*> modules;
  for (const CrashFrame& frame : exception.stack) {
    out.text("frame ");
    out.hex(frame.instruction_address);
    if (!frame.function.empty()) out.text(" " + one_line(frame.function));
    out.text("\n");
    if (!frame.module.empty()) modules.try_emplace(frame.module_base, &frame);
  }
  SpoolBlock block;
  block.release = one_line(event.release);
  block.environment = one_line(event.environment);
  if (event.server_name.has_value()) block.server_name = one_line(*event.server_name);
  block.contexts = event.contexts;
  out.text(block_lines(block));
  for (const auto& [base, frame] : modules) {
    out.text("module ");
    out.hex(base);
    out.text(" ");
    out.hex(base + frame->module_size);
    out.text(" " + (frame->build_id.empty() ? std::string("-") : one_line(frame->build_id)) + " " +
             one_line(frame->module) + "\n");
  }
  out.text("end\n");
}

}  // namespace

Result<HeldReport> spool_crash_event(const std::filesystem::path& folder, const CrashEvent& event) {
  if (event.exceptions.empty()) return Error{"the crash event has no exception"};
  const UniqueFd folder_fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!folder_fd.valid()) return with_cause("crash spool folder cannot be opened", os_error(errno));
  make_room(folder_fd.get(), *std::make_unique<SpoolRoom>());
  struct timespec now {};
  ::clock_gettime(CLOCK_REALTIME, &now);
  ReportNames names;
  name_report(now, names);
  UniqueFd file = create_locked_part(folder_fd.get(), names);
  if (!file.valid()) return with_cause("crash report file cannot be made", os_error(errno));
  SignalWriter out(file.get());
  write_report(out, event);
  const PartState state = out.flush() ? PartState::kComplete : PartState::kIncomplete;
  if (!publish_report(folder_fd.get(), file.get(), names, state)) {
    return with_cause("crash report file cannot be written", os_error(errno));
  }
  return HeldReport{.file = std::move(file), .path = folder / names.report};
}

}  // namespace cairn::crash
