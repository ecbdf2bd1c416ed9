/*
 * Walks the kernel's list of mappings line by line and joins the mappings of one file into one
 * record per image. scan_loaded_modules cuts the text into lines, Scan turns lines into images and
 * hands each finished one to the sink, and the build id comes from program headers and notes read
 * out of process memory. These stages share the caller's ModuleScanMemory, whose single current
 * record is refilled for each image. loaded_modules collects the records as values, which frame_at
 * can then search by address.
 */
#include "crash/loaded_modules.h"

#include <elf.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "base/unique_fd.h"

namespace cairn::crash {
namespace {

constexpr unsigned char kNativeClass = __ELF_NATIVE_CLASS == 64 ? ELFCLASS64 : ELFCLASS32;
// What the kernel appends to the path of a file that was removed or replaced after it was mapped.
constexpr char kDeletedSuffix[] = " (deleted)";

// One line of /proc/self/maps: "start-end perms offset major:minor inode   path".
struct MapsLine {
  std::uintptr_t start = 0;
  std::uintptr_t end = 0;
  std::uintptr_t offset = 0;
  bool readable = false;
  const char* device = nullptr;
  std::size_t device_length = 0;
  unsigned long long inode = 0;
  char* path = nullptr;  // empty for an anonymous mapping
};

// Moves `at` past the lower-case hex digits and fails when there are none, so "7f3a-" gives 0x7f3a
// and leaves `at` on the dash for skip.
bool read_hex(const char*& at, std::uintptr_t& value) {
  const char* begin = at;
  value = 0;
  for (;; ++at) {
    const char c = *at;
    const int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
    if (digit < 0) break;
    value = value * 16 + static_cast<std::uintptr_t>(digit);
  }
  return at != begin;
}

bool skip(const char*& at, char expected) {
  if (*at != expected) return false;
  ++at;
  return true;
}

// Works in place: out.path and out.device point into `line`, so the result holds only until that
// buffer is refilled. A false return may leave `out` partly filled.
bool parse_maps_line(char* line, MapsLine& out) {
  const char* at = line;
  if (!read_hex(at, out.start) || !skip(at, '-') || !read_hex(at, out.end) || !skip(at, ' ')) return false;
  out.readable = at[0] == 'r';
  for (int index = 0; index < 4; ++index) {
    if (*at == '\0' || *at == ' ') return false;
    ++at;
  }
  if (!skip(at, ' ') || !read_hex(at, out.offset) || !skip(at, ' ')) return false;
  out.device = at;
  while (*at != ' ' && *at != '\0') ++at;
  out.device_length = static_cast<std::size_t>(at - out.device);
  if (!skip(at, ' ')) return false;
  out.inode = 0;
  for (; *at >= '0' && *at <= '9'; ++at) out.inode = out.inode * 10 + static_cast<unsigned long long>(*at - '0');
  while (*at == ' ') ++at;
  out.path = line + (at - line);
  const std::size_t length = std::strlen(out.path);
  constexpr std::size_t kSuffixLength = sizeof kDeletedSuffix - 1;
  // The strict comparison keeps a path from being cut to nothing. "/usr/lib/a.so (deleted)" has 23
  // characters and the suffix 10, so the terminator goes to index 13.
  if (length > kSuffixLength && std::memcmp(out.path + length - kSuffixLength, kDeletedSuffix, kSuffixLength) == 0) {
    out.path[length - kSuffixLength] = '\0';
  }
  return true;
}

// All or nothing: short reads are continued until `bytes` have arrived, and end of file counts as
// failure. Each call seeks first, so it does not depend on the position an earlier one left.
bool read_memory(int memory_fd, std::uintptr_t address, void* buffer, std::size_t bytes) {
  const auto offset = static_cast<off_t>(address);
  if (offset < 0 || ::lseek(memory_fd, offset, SEEK_SET) != offset) return false;
  auto* out = static_cast<char*>(buffer);
  while (bytes > 0) {
    const ssize_t got = ::read(memory_fd, out, bytes);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    out += got;
    bytes -= static_cast<std::size_t>(got);
  }
  return true;
}

// Needs a power of two as the alignment: with 4, 5 becomes 8 and 8 stays 8.
std::size_t round_up(std::size_t value, std::size_t alignment) { return (value + alignment - 1) & ~(alignment - 1); }

// The NT_GNU_BUILD_ID note among the notes of one PT_NOTE segment, as hex.
bool find_build_id(const unsigned char* notes, std::size_t size, std::size_t alignment, char* hex) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::size_t at = 0;
  while (at + sizeof(ElfW(Nhdr)) <= size) {
    ElfW(Nhdr) note;
    std::memcpy(&note, notes + at, sizeof note);
    const std::size_t name_at = at + sizeof note;
    const std::size_t desc_at = name_at + round_up(note.n_namesz, alignment);
    // Checked before the name or descriptor is touched; a note that runs past `size` ends the
    // search. With a 4-byte name and a 20-byte id at alignment 4, the descriptor starts 16 bytes
    // into the note and ends at 36.
    if (desc_at + note.n_descsz > size) return false;
    if (note.n_type == NT_GNU_BUILD_ID && note.n_namesz == 4 && std::memcmp(notes + name_at, "GNU", 4) == 0) {
      const std::size_t bytes = note.n_descsz < kMaxBuildIdBytes ? note.n_descsz : kMaxBuildIdBytes;
      for (std::size_t index = 0; index < bytes; ++index) {
        hex[2 * index] = kDigits[notes[desc_at + index] >> 4];
        hex[2 * index + 1] = kDigits[notes[desc_at + index] & 0xf];
      }
      hex[2 * bytes] = '\0';
      return bytes > 0;
    }
    at = desc_at + round_up(note.n_descsz, alignment);
  }
  return false;
}

// Holds at most one image open. The caller feeds lines in the order the kernel lists them and
// calls finish after the last, or the final image is never delivered.
class Scan {
 public:
  Scan(ModuleScanMemory& memory, int memory_fd, ModuleSink sink, void* context)
      : memory_(memory), memory_fd_(memory_fd), sink_(sink), context_(context) {}

  void line(char* text) {
    MapsLine mapping;
    if (!parse_maps_line(text, mapping)) return;
    // The rest of an image follows its header: later mappings of the same file.
    if (open_ && mapping.offset != 0 && mapping.inode != 0 && mapping.inode == inode_ &&
        mapping.device_length == device_length_ && std::memcmp(mapping.device, device_, device_length_) == 0) {
      // Mappings 0x1000-0x2000 at offset 0 and 0x2000-0x5000 at offset 0x1000 of one file become
      // 0x1000-0x5000.
      memory_.current.end = mapping.end;
      return;
    }
    // Must come before the record is overwritten below. A parsed line that does not continue the
    // open image closes it, even an anonymous mapping.
    finish();
    const std::size_t path_length = std::strlen(mapping.path);
    if (mapping.offset != 0 || mapping.path[0] != '/' || !mapping.readable || mapping.inode == 0 ||
        path_length >= sizeof memory_.current.path || mapping.device_length >= sizeof device_) {
      return;
    }
    ModuleRecord& module = memory_.current;
    module.start = mapping.start;
    module.end = mapping.end;
    // The record is reused and read_build_id can return without writing, so an old id would
    // otherwise stay with the new image.
    module.build_id[0] = '\0';
    std::memcpy(module.path, mapping.path, path_length + 1);
    if (!is_image(module)) return;  // a data file mapped from its start
    open_ = true;
    inode_ = mapping.inode;
    device_length_ = mapping.device_length;
    // mapping.device points into the line buffer, which the next line overwrites, so the
    // characters are copied.
    std::memcpy(device_, mapping.device, device_length_);
  }

  void finish() {
    if (open_) sink_(memory_.current, context_);
    open_ = false;
  }

 private:
  // Whether an ELF header is mapped at the module's start; reads its build id when it is. An image
  // that cannot be looked into is still named, without an id.
  bool is_image(ModuleRecord& module) {
    if (memory_fd_ < 0) return true;
    ElfW(Ehdr) header;
    if (!read_memory(memory_fd_, module.start, &header, sizeof header)) return false;
    if (std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 || header.e_ident[EI_CLASS] != kNativeClass) return false;
    read_build_id(module, header);
    return true;
  }

  void read_build_id(ModuleRecord& module, const ElfW(Ehdr) & header) {
    if (header.e_phentsize != sizeof(ElfW(Phdr))) return;
    const std::size_t count =
        header.e_phnum < ModuleScanMemory::kMaxProgramHeaders ? header.e_phnum : ModuleScanMemory::kMaxProgramHeaders;
    ElfW(Phdr)* headers = memory_.program_headers;
    if (!read_memory(memory_fd_, module.start + header.e_phoff, headers, count * sizeof(ElfW(Phdr)))) return;
    // The segment that holds the header fixes where the image's own addresses are counted from.
    const ElfW(Phdr)* first = nullptr;
    for (std::size_t index = 0; index < count; ++index) {
      if (headers[index].p_type == PT_LOAD && (first == nullptr || headers[index].p_vaddr < first->p_vaddr)) {
        first = &headers[index];
      }
    }
    if (first == nullptr) return;
    // An image linked at 0x400000 and mapped there from file offset 0 has bias 0; one linked at 0
    // has bias module.start. If the unsigned subtraction wraps, adding a virtual address wraps it
    // back.
    const std::uintptr_t bias = module.start + first->p_offset - first->p_vaddr;
    for (std::size_t index = 0; index < count; ++index) {
      const ElfW(Phdr)& note = headers[index];
      if (note.p_type != PT_NOTE) continue;
      const std::size_t size =
          note.p_filesz < ModuleScanMemory::kMaxNoteBytes ? note.p_filesz : ModuleScanMemory::kMaxNoteBytes;
      if (!read_memory(memory_fd_, bias + note.p_vaddr, memory_.notes, size)) continue;
      if (find_build_id(memory_.notes, size, note.p_align == 8 ? 8 : 4, module.build_id)) return;
    }
  }

  ModuleScanMemory& memory_;
  int memory_fd_;
  ModuleSink sink_;
  void* context_;
  bool open_ = false;  // memory_.current holds an image whose mappings may go on
  unsigned long long inode_ = 0;
  char device_[32] = {};
  std::size_t device_length_ = 0;
};

}  // namespace

void scan_loaded_modules(ModuleScanMemory& memory, ModuleSink sink, void* context) {
  const UniqueFd maps(::open("/proc/self/maps", O_RDONLY | O_CLOEXEC));
  if (!maps.valid()) return;
  const UniqueFd process_memory(::open("/proc/self/mem", O_RDONLY | O_CLOEXEC));
  Scan scan(memory, process_memory.get(), sink, context);
  // Carries a partial line over from one read to the next, since a chunk can end anywhere.
  std::size_t length = 0;
  bool too_long = false;  // a line longer than the buffer is skipped whole
  for (;;) {
    const ssize_t got = ::read(maps.get(), memory.chunk, sizeof memory.chunk);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    for (ssize_t index = 0; index < got; ++index) {
      const char c = memory.chunk[index];
      if (c == '\n') {
        memory.line[length] = '\0';
        if (!too_long) scan.line(memory.line);
        length = 0;
        too_long = false;
      } else if (length + 1 < sizeof memory.line) {
        memory.line[length++] = c;
      } else {
        too_long = true;
      }
    }
  }
  scan.finish();
}

std::vector<LoadedModule> loaded_modules() {
  auto memory = std::make_unique<ModuleScanMemory>();
  std::vector<LoadedModule> modules;
  scan_loaded_modules(
      *memory,
      [](const ModuleRecord& module, void* context) {
        // The scan refills its record for the next image, so the texts are copied into strings
        // here.
        static_cast<std::vector<LoadedModule>*>(context)->push_back(
            {.start = module.start, .end = module.end, .build_id = module.build_id, .path = module.path});
      },
      &modules);
  return modules;
}

// The end is exclusive and the first match wins: in a module at 0x1000-0x5000, address 0x1234
// gives offset 0x234, while 0x5000 lies outside.
CrashFrame frame_at(std::uintptr_t address, std::span<const LoadedModule> modules) {
  CrashFrame frame{.instruction_address = address};
  for (const LoadedModule& module : modules) {
    if (address < module.start || address >= module.end) continue;
    frame.module = module.path;
    frame.module_offset = address - module.start;
    frame.module_base = module.start;
    frame.module_size = module.end - module.start;
    frame.build_id = module.build_id;
    break;
  }
  return frame;
}

}  // namespace cairn::crash
