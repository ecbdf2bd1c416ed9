// Frames of this very process named by the modules mapped into it: the program file and a system
// library, each with the build id the file on disk carries.

#include "crash/loaded_modules.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "support/elf_build_id.h"

namespace cairn::crash {
namespace {

int in_this_program() { return 7; }

TEST(LoadedModules, FramesNameTheProgramAndALibraryWithTheirBaseAndBuildId) {
  void* const libc = ::dlopen("libc.so.6", RTLD_NOW | RTLD_NOLOAD);
  ASSERT_NE(libc, nullptr);
  void* const in_libc = ::dlsym(libc, "getpid");
  ASSERT_NE(in_libc, nullptr);
  int on_the_stack = 0;
  void* const addresses[] = {reinterpret_cast<void*>(&in_this_program), in_libc, &on_the_stack};

  const std::vector<CrashFrame> frames = describe_stack(addresses);
  ASSERT_EQ(frames.size(), 3u);
  struct Expected {
    const char* name;
    std::filesystem::path file;
  };
  const Expected expected[] = {
      {"the program", std::filesystem::canonical("/proc/self/exe")},
      {"the C library", std::filesystem::canonical([&] {
         Dl_info info{};
         ::dladdr(in_libc, &info);
         return std::filesystem::path(info.dli_fname);
       }())},
  };
  for (std::size_t index = 0; index < std::size(expected); ++index) {
    SCOPED_TRACE(expected[index].name);
    const CrashFrame& frame = frames[index];
    EXPECT_EQ(frame.module, expected[index].file.string());
    const std::string build_id = cairn::testing::readelf_build_id(expected[index].file);
    ASSERT_FALSE(build_id.empty());
    EXPECT_EQ(frame.build_id, build_id);
    // The base is where the loader put the file's ELF header.
    Dl_info info{};
    ASSERT_NE(::dladdr(addresses[index], &info), 0);
    EXPECT_EQ(frame.module_base, reinterpret_cast<std::uintptr_t>(info.dli_fbase));
    EXPECT_EQ(frame.module_offset, frame.instruction_address - frame.module_base);
    EXPECT_GT(frame.module_size, frame.module_offset);
  }
  EXPECT_EQ(frames[2].module, "");
  EXPECT_EQ(frames[2].build_id, "");
  ::dlclose(libc);
}

}  // namespace
}  // namespace cairn::crash
