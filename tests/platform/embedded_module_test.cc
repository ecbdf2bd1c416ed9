#include "platform/embedded_module.h"

#include <dlfcn.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <fstream>
#include <iterator>
#include <string>

namespace cairn::platform {
namespace {

// A real shared object to carry: the SQLite library this test program is linked with, read from its
// file into memory as the program's own bytes would be.
std::string sqlite_library_bytes() {
  Dl_info info{};
  if (::dladdr(reinterpret_cast<void*>(&sqlite3_libversion), &info) == 0 || info.dli_fname == nullptr) return {};
  std::ifstream file(info.dli_fname, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

TEST(EmbeddedModule, LoadsTheCarriedBytesAndFindsTheEntry) {
  const std::string bytes = sqlite_library_bytes();
  ASSERT_FALSE(bytes.empty());
  const auto* start = reinterpret_cast<const unsigned char*>(bytes.data());
  auto entry = load_embedded_module(
      {.name = "the test part", .start = start, .end = start + bytes.size(), .entry = "sqlite3_libversion"});
  ASSERT_TRUE(entry.has_value()) << entry.error().message;
  EXPECT_STREQ(reinterpret_cast<const char* (*)()>(*entry)(), sqlite3_libversion());
}

TEST(EmbeddedModule, AModuleThatCannotBeUsedIsAnErrorNamingThePart) {
  const std::string library = sqlite_library_bytes();
  ASSERT_FALSE(library.empty());
  const std::string not_a_module(4096, 'x');
  const std::string nothing;
  struct Case {
    const char* name;
    const std::string& bytes;
    const char* entry;
    const char* reason;
  };
  const Case cases[] = {
      {"bytes that are no shared object", not_a_module, "sqlite3_libversion", "invalid ELF header"},
      {"no bytes at all", nothing, "sqlite3_libversion", "file too short"},
      {"a module without the entry", library, "cairn_no_such_entry", "undefined symbol: cairn_no_such_entry"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto* start = reinterpret_cast<const unsigned char*>(c.bytes.data());
    auto entry = load_embedded_module(
        {.name = "the test part", .start = start, .end = start + c.bytes.size(), .entry = c.entry});
    ASSERT_FALSE(entry.has_value());
    EXPECT_THAT(entry.error().message, testing::StartsWith("could not load the test part: "));
    EXPECT_THAT(entry.error().message, testing::HasSubstr(c.reason));
  }
}

}  // namespace
}  // namespace cairn::platform
