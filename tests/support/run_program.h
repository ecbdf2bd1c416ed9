#pragma once

// Runs a program to its end with the given standard input and environment additions, and gives back
// what it wrote and how it ended.

#include <sys/types.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace cairn::testing {

struct ProgramRun {
  std::string out;
  std::string err;
  int exit_code = -1;  // -1 when it ended by a signal
};

// Changes to the environment the program inherits: a value sets the variable, nullopt removes it.
using EnvironmentChanges = std::vector<std::pair<std::string, std::optional<std::string>>>;

// Our environment with `changes` applied, as "NAME=value" entries.
std::vector<std::string> merged_environment(const EnvironmentChanges& changes);

ProgramRun run_program(const std::vector<std::string>& argv, const std::string& input,
                       const EnvironmentChanges& environment = {});

// A program left running (its output goes where the test's goes); stop() kills and reaps it.
class RunningProgram {
 public:
  RunningProgram(const std::vector<std::string>& argv, const EnvironmentChanges& environment = {});
  ~RunningProgram() { stop(); }
  RunningProgram(const RunningProgram&) = delete;
  RunningProgram& operator=(const RunningProgram&) = delete;

  // Whether it is still running.
  bool running();
  void stop();

 private:
  pid_t pid_ = -1;
};

}  // namespace cairn::testing
