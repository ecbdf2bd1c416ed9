#pragma once

// The GNU build id of an ELF file as binutils' readelf finds it in the file on disk: what the build ids
// in crash reports are checked against. "" when the file has none or cannot be read.

#include <filesystem>
#include <regex>
#include <string>

#include "support/run_program.h"

namespace cairn::testing {

inline std::string readelf_build_id(const std::filesystem::path& file) {
  const ProgramRun run = run_program({"/usr/bin/readelf", "-n", file.string()}, "", {{"LC_ALL", "C"}});
  std::smatch match;
  return std::regex_search(run.out, match, std::regex("Build ID: ([0-9a-f]+)")) ? match[1].str() : std::string();
}

}  // namespace cairn::testing
