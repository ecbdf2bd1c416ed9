#pragma once

// One crash report as the crash-report client builds it, the JSON body it is sent as, and the parts
// that describe where it happened: the stack with its modules, the machine's contexts, an event id.
// Values only; any thread, never from a signal handler.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/json_read.h"

namespace cairn::crash {

// One call on a captured stack, with the module (the program or a shared library) it ran in: enough
// to find the line in that exact build. The module's path may lie in the user's home folder; the
// application's filter takes the user name out before a report leaves.
struct CrashFrame {
  std::uintptr_t instruction_address = 0;
  std::string module{};              // path of the module's file as it was mapped; empty when unknown
  std::uintptr_t module_offset = 0;  // instruction_address less module_base
  std::string function{};            // demangled, when the module exports the symbol; else empty
  std::uintptr_t module_base = 0;    // where the module's ELF header is mapped
  std::uintptr_t module_size = 0;    // from its base to the end of its last mapping
  std::string build_id{};            // hex of the module's GNU build id; empty when it has none
};

struct CrashException {
  std::string type{};  // the exception's type, or the signal's name ("SIGSEGV")
  std::optional<std::string> value{};
  std::string mechanism{};          // "terminate" or "signal": how the client caught it
  std::vector<CrashFrame> stack{};  // innermost call first
};

struct CrashEvent {
  std::string event_id{};  // 32 lower-case hexadecimal digits
  std::int64_t timestamp_s = 0;
  std::optional<std::string> message{};
  std::vector<CrashException> exceptions{};  // the first is the one the crash is known by
  std::optional<std::string> server_name{};  // the machine's name
  std::optional<json> user{};                // the client adds none; kept so a filter can drop any
  json contexts = json::object();            // "os", "device" and "runtime"
  json tags = json::object();                // "thread": the name of the crashing thread
  std::string release{};
  std::string environment{};
};

// The JSON text the event is sent as. Frames are listed oldest call first, the order report services
// show a stack in; each module the frames ran in is listed once under "debug_meta" with its build id,
// by which the service finds the module's symbols. Texts that are not valid UTF-8 get U+FFFD in place
// of the bad bytes.
std::string crash_event_body(const CrashEvent& event);

// Frames for return addresses taken in this process, with their modules (crash/loaded_modules.h) and
// exported symbol names.
std::vector<CrashFrame> describe_stack(std::span<void* const> addresses);

// The operating system, device and runtime contexts of this machine and process.
json environment_contexts();

// The machine's name, or nothing when it cannot be read.
std::optional<std::string> machine_name();

// A new random event id: 32 lower-case hexadecimal digits.
std::string new_event_id();

}  // namespace cairn::crash
