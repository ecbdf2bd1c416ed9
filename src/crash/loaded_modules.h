#pragma once

// The ELF images mapped into this process (the program and its shared libraries): where each one
// starts and ends in memory, the path its file is mapped from and its GNU build id. Crash frames are
// named by them, so that a report can be matched to the exact build of the code that ran.
//
// The images are read from the kernel's view, /proc/self/maps, and each image's build id from its own
// headers in memory, through /proc/self/mem. Not from the loader's list (dl_iterate_phdr): that takes
// the loader's lock, which the crashing thread may hold, so a signal handler cannot ask it; and a table
// taken beforehand would miss what is loaded later (GTK loads its modules when it needs them).
// Reading at the moment of the crash with open/read/lseek is safe in a handler and always current, and
// reading the id from memory rather than from the file on disk gives the id of the code that ran even
// when an update replaced the file before the next start. The exception path reads the same way, so
// both kinds of report name their modules alike.
//
// scan_loaded_modules may run in a signal handler, on one thread at a time per ModuleScanMemory; the
// rest is for any thread outside a handler.

#include <limits.h>
#include <link.h>

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "crash/crash_event.h"

namespace cairn::crash {

// Build ids are 20 bytes (SHA-1) as our linker makes them; longer ones are cut to this.
inline constexpr std::size_t kMaxBuildIdBytes = 32;

// One image as the scan gives it: fixed buffers, so a signal handler can fill it.
struct ModuleRecord {
  std::uintptr_t start = 0;                      // where its ELF header is mapped: the module's base
  std::uintptr_t end = 0;                        // the end of its last mapping
  char build_id[2 * kMaxBuildIdBytes + 1] = {};  // lower-case hex; empty when it carries none
  char path[PATH_MAX] = {};
};

// The memory one scan works in, made before any signal handler needs it.
struct ModuleScanMemory {
  static constexpr std::size_t kMaxProgramHeaders = 64;
  static constexpr std::size_t kMaxNoteBytes = 2048;

  char chunk[4096] = {};
  char line[PATH_MAX + 128] = {};
  ModuleRecord current{};
  ElfW(Phdr) program_headers[kMaxProgramHeaders] = {};
  unsigned char notes[kMaxNoteBytes] = {};
};

using ModuleSink = void (*)(const ModuleRecord& module, void* context);

// Calls `sink` for every image, in address order. Async-signal-safe: only open, read, lseek and close,
// and no memory but `memory`. Finds nothing when /proc cannot be read.
void scan_loaded_modules(ModuleScanMemory& memory, ModuleSink sink, void* context);

// An image as a value.
struct LoadedModule {
  std::uintptr_t start = 0;
  std::uintptr_t end = 0;
  std::string build_id{};
  std::string path{};
};

// The images mapped into this process now.
std::vector<LoadedModule> loaded_modules();

// The frame of a return address among `modules`: its module's path, base, size and build id, and the
// address's offset from that base; the bare address when no module holds it.
CrashFrame frame_at(std::uintptr_t address, std::span<const LoadedModule> modules);

}  // namespace cairn::crash
