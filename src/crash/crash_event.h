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

namespace cairn::platform {

// One call on a captured stack. A module is named by its file name alone, so that the folders it
// was installed in (often under the user's home) never leave the machine through a frame.
struct CrashFrame {
  std::uintptr_t instruction_address = 0;
  std::string module{};              // file name of the executable or library; empty when unknown
  std::uintptr_t module_offset = 0;  // instruction_address less the module's load address
  std::string function{};            // demangled, when the module exports the symbol; else empty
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
// show a stack in; texts that are not valid UTF-8 get U+FFFD in place of the bad bytes.
std::string crash_event_body(const CrashEvent& event);

// Frames for return addresses taken in this process, with their modules and exported symbol names.
std::vector<CrashFrame> describe_stack(std::span<void* const> addresses);

// The operating system, device and runtime contexts of this machine and process.
json environment_contexts();

// The machine's name, or nothing when it cannot be read.
std::optional<std::string> machine_name();

// A new random event id: 32 lower-case hexadecimal digits.
std::string new_event_id();

}  // namespace cairn::platform
