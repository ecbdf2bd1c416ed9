// From starting `cairn-note --headless` to its first answer (set_language), in a data folder made by an
// earlier start. In the same run, the baseline: a program that opens an SQLite database and answers one
// line (first_answer_baseline.cc, what the sqlite3 shell does for `select 1;`). A start should take at
// most three times as long as the sqlite3 shell's, also on a busy machine; the baseline loads no line
// editing or terminal library, so it is a little quicker than the shell and the stricter mark. Loading
// and binding shared libraries used to be most of a start, which is why the program loads its HTTP
// client, credential store and sentence encoder only when they are first needed.

#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "platform/child_process.h"
#include "support/temp_dir.h"

extern char** environ;

namespace {

using cairn::platform::ChildProcess;
using cairn::platform::ChildProgram;

// Our environment with HOME in `home` and no XDG folder variables, so the data folder is the benchmark's.
std::vector<std::string> environment_with_home(const std::filesystem::path& home) {
  std::vector<std::string> environment{"HOME=" + home.string()};
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string_view text(*entry);
    if (text.starts_with("HOME=") || text.starts_with("XDG_")) continue;
    environment.emplace_back(text);
  }
  return environment;
}

// Starts the program, sends `request` and reads the first line of its answer, and gives the time that
// took; then closes its input and waits for it to end.
cairn::Result<std::chrono::duration<double>> time_one_start(const ChildProgram& program, std::string_view request) {
  const auto started = std::chrono::steady_clock::now();
  auto child = ChildProcess::start(program);
  if (!child.has_value()) return child.error();
  auto input = child->take_stdin();
  auto output = child->take_stdout();
  if (auto written = input->write_all(request); !written.has_value()) return written.error();
  auto line = output->read_line();
  const auto answered = std::chrono::steady_clock::now();
  if (!line.has_value()) return line.error();
  if (line->empty()) return cairn::Error{"the program ended without answering"};
  input.reset();
  child->wait();
  return std::chrono::duration<double>(answered - started);
}

void time_first_answer(benchmark::State& state, const ChildProgram& program, std::string_view request) {
  // One start before timing, so the data folder and the database exist as on every later start.
  if (auto first = time_one_start(program, request); !first.has_value()) {
    state.SkipWithError(first.error().message.c_str());
    return;
  }
  for (auto _ : state) {
    auto took = time_one_start(program, request);
    if (!took.has_value()) {
      state.SkipWithError(took.error().message.c_str());
      return;
    }
    state.SetIterationTime(took->count());
  }
}

void BM_FirstAnswer_Program(benchmark::State& state) {
  const cairn::testing::TempDir home;
  const ChildProgram program{.argv = {CAIRN_NOTE_BINARY, "--headless"},
                             .environment = environment_with_home(home.path())};
  constexpr std::string_view kRequest = "{\"id\":1,\"cmd\":\"set_language\",\"args\":{\"language\":\"da\"}}\n";
  time_first_answer(state, program, kRequest);
}
BENCHMARK(BM_FirstAnswer_Program)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_FirstAnswer_SqliteBaseline(benchmark::State& state) {
  const cairn::testing::TempDir folder;
  const ChildProgram program{.argv = {FIRST_ANSWER_BASELINE, (folder / "index.sqlite3").string()},
                             .environment = std::nullopt};
  constexpr std::string_view kRequest = "select 1;\n";
  time_first_answer(state, program, kRequest);
}
BENCHMARK(BM_FirstAnswer_SqliteBaseline)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
