#pragma once

// The whole content of a file as bytes, for tests that look at what was written; "" when it cannot be
// read.

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace cairn::testing {

inline std::string read_file(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

}  // namespace cairn::testing
