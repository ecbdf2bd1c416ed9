/*
 * Gathers the facts of a crash and renders them as the report's JSON text. describe_stack turns
 * raw return addresses into frames, while environment_contexts, machine_name and new_event_id
 * supply the values that go with them in a CrashEvent. crash_event_body then reads the finished
 * event: each exception becomes its own entry with its frames, and a second pass over the same
 * frames collects the modules they ran in. No state is shared between calls, but the addresses
 * must be resolved in the process they were taken from, while its modules are still loaded.
 */
#include "crash/crash_event.h"

#include <cxxabi.h>
#include <dlfcn.h>
#include <gnu/libc-version.h>
#include <sys/random.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <string_view>
#include <utility>

#include "crash/loaded_modules.h"

namespace cairn::crash {
namespace {

std::string hex_address(std::uintptr_t address) {
  // Room for "0x", two digits per byte and the closing zero: 19 characters for an 8-byte address.
  // Leading zeros are not written, so 4096 becomes "0x1000".
  char text[2 + 2 * sizeof(std::uintptr_t) + 1];
  std::snprintf(text, sizeof text, "0x%jx", static_cast<std::uintmax_t>(address));
  return text;
}

std::string demangled(const char* symbol) {
  if (symbol == nullptr) return {};
  int status = 0;
  // The demangler returns memory from malloc, hence std::free as the deleter. A name it cannot
  // demangle, such as the plain C name "main", is returned unchanged.
  std::unique_ptr<char, decltype(&std::free)> name(abi::__cxa_demangle(symbol, nullptr, nullptr, &status), &std::free);
  return status == 0 && name != nullptr ? std::string(name.get()) : std::string(symbol);
}

ordered_json frame_json(const CrashFrame& frame) {
  ordered_json out = ordered_json::object();
  if (!frame.function.empty()) out["function"] = frame.function;
  // With no known module the base and offset mean nothing, so only the raw instruction address
  // goes out.
  if (!frame.module.empty()) {
    out["package"] = frame.module;
    out["image_addr"] = hex_address(frame.module_base);
    out["module_offset"] = hex_address(frame.module_offset);
  }
  out["instruction_addr"] = hex_address(frame.instruction_address);
  return out;
}

// The debug id under which symbol stores keep an ELF module's symbols: the first 16 bytes of its
// build id (zeros after a shorter one) read as a GUID, whose first three fields are little-endian.
std::string debug_id_of(std::string_view build_id) {
  std::string hex(build_id.substr(0, 32));
  hex.resize(32, '0');
  const auto byte = [&](int index) { return hex.substr(2 * static_cast<std::size_t>(index), 2); };
  // Bytes 0-3, 4-5 and 6-7 are reversed within their field and the rest keep their order:
  // 00112233445566778899aabbccddeeff gives 33221100-5544-7766-8899-aabbccddeeff.
  return byte(3) + byte(2) + byte(1) + byte(0) + "-" + byte(5) + byte(4) + "-" + byte(7) + byte(6) + "-" + byte(8) +
         byte(9) + "-" + hex.substr(20);
}

// Each module the event's frames ran in, once, in address order.
ordered_json images_json(const CrashEvent& event) {
  // The key orders by base address first, then path. Keys and values point into the event's own
  // frames, so the map must not outlive the event; try_emplace keeps the first frame seen for a
  // module.
  std::map<std::pair<std::uintptr_t, std::string_view>, const CrashFrame*> modules;
  for (const auto& exception : event.exceptions) {
    for (const auto& frame : exception.stack) {
      if (!frame.module.empty()) modules.try_emplace({frame.module_base, frame.module}, &frame);
    }
  }
  ordered_json images = ordered_json::array();
  for (const auto& [key, frame] : modules) {
    ordered_json image = {{"type", "elf"},
                          {"code_file", frame->module},
                          {"image_addr", hex_address(frame->module_base)},
                          {"image_size", frame->module_size}};
    if (!frame->build_id.empty()) {
      // The code id keeps the whole build id, while the debug id uses only its first 32 digits: a
      // 40-digit build id loses its last 8 there.
      image["code_id"] = frame->build_id;
      image["debug_id"] = debug_id_of(frame->build_id);
    }
    images.push_back(std::move(image));
  }
  return images;
}

ordered_json exception_json(const CrashException& exception) {
  ordered_json out = ordered_json::object();
  out["type"] = exception.type;
  if (exception.value.has_value()) out["value"] = *exception.value;
  out["mechanism"] = {{"type", exception.mechanism}, {"handled", false}};
  ordered_json frames = ordered_json::array();
  // The stack is stored innermost call first, so it is walked backwards to put the oldest call
  // first.
  for (auto frame = exception.stack.rbegin(); frame != exception.stack.rend(); ++frame) {
    frames.push_back(frame_json(*frame));
  }
  out["stacktrace"] = {{"frames", std::move(frames)}};
  return out;
}

// PRETTY_NAME of /etc/os-release ("Debian GNU/Linux 12 (bookworm)"), without its quotes.
std::optional<std::string> distribution_name() {
  std::ifstream file("/etc/os-release");
  for (std::string line; std::getline(file, line);) {
    constexpr std::string_view kKey = "PRETTY_NAME=";
    if (!line.starts_with(kKey)) continue;
    std::string value = line.substr(kKey.size());
    // The length check keeps a lone quote from counting as both the opening and the closing one.
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front()) {
      value = value.substr(1, value.size() - 2);
    }
    return value;
  }
  return std::nullopt;
}

}  // namespace

std::string crash_event_body(const CrashEvent& event) {
  ordered_json body = ordered_json::object();
  body["event_id"] = event.event_id;
  body["timestamp"] = event.timestamp_s;
  body["platform"] = "native";
  body["level"] = "fatal";
  body["release"] = event.release;
  body["environment"] = event.environment;
  if (event.server_name.has_value()) body["server_name"] = *event.server_name;
  if (event.user.has_value()) body["user"] = *event.user;
  if (event.message.has_value()) body["message"] = {{"formatted", *event.message}};
  if (!event.exceptions.empty()) {
    ordered_json values = ordered_json::array();
    for (const auto& exception : event.exceptions) values.push_back(exception_json(exception));
    body["exception"] = {{"values", std::move(values)}};
  }
  // Left out when no frame has a known module.
  if (ordered_json images = images_json(event); !images.empty()) body["debug_meta"] = {{"images", std::move(images)}};
  body["contexts"] = event.contexts;
  body["tags"] = event.tags;
  // Exception texts and paths can hold any bytes; with the default handler dump would throw on
  // invalid UTF-8 and the report would be lost.
  return body.dump(-1, ' ', false, ordered_json::error_handler_t::replace);
}

std::vector<CrashFrame> describe_stack(std::span<void* const> addresses) {
  // Read once and used for all the addresses, so every frame is matched against the same list.
  const std::vector<LoadedModule> modules = loaded_modules();
  std::vector<CrashFrame> frames;
  frames.reserve(addresses.size());
  for (void* address : addresses) {
    CrashFrame frame = frame_at(reinterpret_cast<std::uintptr_t>(address), modules);
    // dladdr can find the module and still have no symbol for the address; dli_sname is then null
    // and the function name becomes empty.
    if (Dl_info info{}; ::dladdr(address, &info) != 0) frame.function = demangled(info.dli_sname);
    frames.push_back(std::move(frame));
  }
  return frames;
}

// Each fact that cannot be read is left out, so a failed call costs only its own keys.
json environment_contexts() {
  json contexts = json::object();
  json os = {{"type", "os"}};
  json device = {{"type", "device"}};
  struct utsname names {};
  if (::uname(&names) == 0) {
    os["name"] = names.sysname;
    os["kernel_version"] = names.release;
    os["build"] = names.version;
    device["arch"] = names.machine;
  }
  if (auto distribution = distribution_name(); distribution.has_value()) os["distribution"] = *distribution;
  if (const long processors = ::sysconf(_SC_NPROCESSORS_ONLN); processors > 0) device["processor_count"] = processors;
  const long pages = ::sysconf(_SC_PHYS_PAGES);
  const long page_bytes = ::sysconf(_SC_PAGESIZE);
  // The cast makes the product 64 bits wide even where long has 32: 4194304 pages of 4096 bytes
  // are 17179869184 bytes.
  if (pages > 0 && page_bytes > 0) device["memory_size"] = static_cast<std::uint64_t>(pages) * page_bytes;
  contexts["os"] = std::move(os);
  contexts["device"] = std::move(device);
  contexts["runtime"] = {{"type", "runtime"}, {"name", "glibc"}, {"version", ::gnu_get_libc_version()}};
  return contexts;
}

std::optional<std::string> machine_name() {
  char name[256] = {};
  // The last byte is held back and stays zero, because a name cut to fit may come without its
  // terminator.
  if (::gethostname(name, sizeof name - 1) != 0) return std::nullopt;
  return std::string(name);
}

std::string new_event_id() {
  unsigned char bytes[16] = {};
  // A short read counts as a failure too, so an id is never partly random.
  if (::getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes)) {
    // Without the kernel's random bytes an id only needs to differ between events of this machine.
    const auto now = std::chrono::system_clock::now().time_since_epoch().count();
    const auto pid = static_cast<std::uint64_t>(::getpid());
    // Bytes 0-7 take the clock and 8-15 the process id, lowest byte first: pid 4660 (0x1234) makes
    // the id end in "3412000000000000".
    for (std::size_t index = 0; index < sizeof bytes; ++index) {
      bytes[index] =
          static_cast<unsigned char>((index < 8 ? static_cast<std::uint64_t>(now) : pid) >> (8 * (index % 8)));
    }
  }
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string id;
  id.reserve(32);
  for (unsigned char byte : bytes) {
    id += kDigits[byte >> 4];
    id += kDigits[byte & 0xf];
  }
  return id;
}

}  // namespace cairn::crash
