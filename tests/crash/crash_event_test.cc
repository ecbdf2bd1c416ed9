// The JSON a crash event is sent as: its frames with their modules, and each module's image with the
// build id a report service finds the module's symbols by.

#include "crash/crash_event.h"

#include <gtest/gtest.h>

namespace cairn::crash {
namespace {

// Compares whole JSON values and not single keys, so an extra key or a wrong order fails as well.
TEST(CrashEventBody, FramesNameTheirModulesAndEachModuleIsListedOnceWithItsIds) {
  // The images are expected by rising base address: program, libc, plugin. That differs from the
  // order in the stack and from its reverse, so the test can tell them apart.
  constexpr std::uintptr_t kProgram = 0x555500000000;
  constexpr std::uintptr_t kLibc = 0x7f0000000000;
  constexpr std::uintptr_t kPlugin = 0x7f1000000000;
  // The build id has only eight bytes. 01234567 turns into 67452301, 89ab into ab89 and cdef into
  // efcd, and zeros fill the rest of the debug id.
  const CrashFrame in_program{.module = "/opt/cairn/cairn-note",
                              .module_base = kProgram,
                              .module_size = 0x3000,
                              .build_id = "0123456789abcdef"};
  // This id has twenty bytes, so its last four, 58528a40, appear in the code id but not in the
  // debug id.
  const CrashFrame in_libc{.module = "/usr/lib/x86_64-linux-gnu/libc.so.6",
                           .module_base = kLibc,
                           .module_size = 0x200000,
                           .build_id = "93ac61ec5a8eb1396f9fbd350e3169a558528a40"};
  // Without a build id the image is still listed, but with neither code id nor debug id.
  const CrashFrame in_plugin{.module = "/opt/cairn/plugin.so", .module_base = kPlugin, .module_size = 0x1000};
  // Takes the frame by value, so the module templates above stay unchanged and can be used for
  // several frames.
  const auto at = [](CrashFrame frame, std::uintptr_t offset, std::string function = {}) {
    frame.instruction_address = frame.module_base + offset;
    frame.module_offset = offset;
    frame.function = std::move(function);
    return frame;
  };
  CrashEvent event;
  event.exceptions.push_back({.type = "SIGSEGV",
                              .mechanism = "signal",
                              .stack = {at(in_libc, 0x1500, "raise"), at(in_plugin, 0x10), at(in_program, 0x102a),
                                        at(in_program, 0x204f, "main"), CrashFrame{.instruction_address = 0x1000}}});

  const json body = json::parse(crash_event_body(event));
  // The stack starts with the innermost frame and the JSON with the outermost, so 0x1000 comes
  // first and raise last. Fields that are empty in a frame are left out, not sent as empty
  // strings.
  EXPECT_EQ(body["exception"]["values"][0]["stacktrace"]["frames"], json::parse(R"([
    {"instruction_addr": "0x1000"},
    {"function": "main", "package": "/opt/cairn/cairn-note", "image_addr": "0x555500000000",
     "module_offset": "0x204f", "instruction_addr": "0x55550000204f"},
    {"package": "/opt/cairn/cairn-note", "image_addr": "0x555500000000", "module_offset": "0x102a",
     "instruction_addr": "0x55550000102a"},
    {"package": "/opt/cairn/plugin.so", "image_addr": "0x7f1000000000", "module_offset": "0x10",
     "instruction_addr": "0x7f1000000010"},
    {"function": "raise", "package": "/usr/lib/x86_64-linux-gnu/libc.so.6", "image_addr": "0x7f0000000000",
     "module_offset": "0x1500", "instruction_addr": "0x7f0000001500"}
  ])"));
  // The debug id is the build id's first 16 bytes as a GUID, its first three fields byte-swapped; a
  // shorter build id is filled up with zeros.
  EXPECT_EQ(body["debug_meta"], json::parse(R"({"images": [
    {"type": "elf", "code_file": "/opt/cairn/cairn-note", "image_addr": "0x555500000000", "image_size": 12288,
     "code_id": "0123456789abcdef", "debug_id": "67452301-ab89-efcd-0000-000000000000"},
    {"type": "elf", "code_file": "/usr/lib/x86_64-linux-gnu/libc.so.6", "image_addr": "0x7f0000000000",
     "image_size": 2097152, "code_id": "93ac61ec5a8eb1396f9fbd350e3169a558528a40",
     "debug_id": "ec61ac93-8e5a-39b1-6f9f-bd350e3169a5"},
    {"type": "elf", "code_file": "/opt/cairn/plugin.so", "image_addr": "0x7f1000000000", "image_size": 4096}
  ]})"));
}

}  // namespace
}  // namespace cairn::crash
