// From starting the program in its window to the page's first script reaching it, in a data folder
// made by an earlier start. In the same run, the baseline: a bare WebKitGTK window that shows the same
// page and hears from the same script (bare_webview_window.cc). The program is measured as
// window_start_probe, its own start with a hook that reports the page's first message. A start should
// take at most 1.15 times the bare window's: what the program adds to WebKitGTK's own start (its
// libraries, its services, the start-up thread) stays small. Needs a display: ctest runs it under
// xvfb-run.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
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

constexpr std::string_view kReport = "first script\n";

// Our environment with the program's folders in `home`.
std::vector<std::string> environment_with_home(const std::filesystem::path& home) {
  std::vector<std::string> environment{"XDG_DATA_HOME=" + (home / "data").string(),
                                       "XDG_CONFIG_HOME=" + (home / "config").string()};
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string_view text(*entry);
    if (text.starts_with("XDG_DATA_HOME=") || text.starts_with("XDG_CONFIG_HOME=")) continue;
    environment.emplace_back(text);
  }
  return environment;
}

// Starts the program and gives the time until it reports the page's first script; the program (its
// WebKitGTK's processes with it) is then killed.
cairn::Result<std::chrono::duration<double>> time_one_start(const ChildProgram& program) {
  const auto started = std::chrono::steady_clock::now();
  auto child = ChildProcess::start(program);
  if (!child.has_value()) return child.error();
  auto output = child->take_stdout();
  auto line = output->read_line();
  const auto reported = std::chrono::steady_clock::now();
  if (!line.has_value()) return line.error();
  if (*line != kReport) return cairn::Error{"the window ended without hearing from its page"};
  return std::chrono::duration<double>(reported - started);
}

void time_first_script(benchmark::State& state, const ChildProgram& program) {
  if (std::getenv("DISPLAY") == nullptr) {
    state.SkipWithError("no display: run under xvfb-run");
    return;
  }
  // One start before timing, so the data folder, the index and WebKitGTK's storage exist as on
  // every later start.
  if (auto first = time_one_start(program); !first.has_value()) {
    state.SkipWithError(first.error().message.c_str());
    return;
  }
  for (auto _ : state) {
    auto took = time_one_start(program);
    if (!took.has_value()) {
      state.SkipWithError(took.error().message.c_str());
      return;
    }
    state.SetIterationTime(took->count());
  }
}

void BM_FirstScript_Program(benchmark::State& state) {
  const cairn::testing::TempDir home;
  time_first_script(state, {.argv = {WINDOW_START_PROBE}, .environment = environment_with_home(home.path())});
}
BENCHMARK(BM_FirstScript_Program)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_FirstScript_BareWebView(benchmark::State& state) {
  const cairn::testing::TempDir home;
  time_first_script(state,
                    {.argv = {BARE_WEBVIEW_WINDOW, PAGE_FOLDER}, .environment = environment_with_home(home.path())});
}
BENCHMARK(BM_FirstScript_BareWebView)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
