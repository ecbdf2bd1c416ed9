#pragma once

// Runs a program to its end with the given standard input and environment additions, and gives back
// what it wrote and how it ended.

#include <string>
#include <utility>
#include <vector>

namespace cairn::testing {

struct ProgramRun {
  std::string out;
  std::string err;
  int exit_code = -1;  // -1 when it ended by a signal
};

ProgramRun run_program(const std::vector<std::string>& argv, const std::string& input,
                       const std::vector<std::pair<std::string, std::string>>& environment = {});

}  // namespace cairn::testing
