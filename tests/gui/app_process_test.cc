// The real program under a virtual display, and the ways its start can fail.

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "support/run_program.h"
#include "support/temp_dir.h"

namespace cairn::app {
namespace {

using testing::run_program;
using testing::RunningProgram;
using testing::TempDir;

// The geometry line of the first visible window titled exactly `title`, or "" once the time is up.
std::string wait_for_window(const std::string& title, RunningProgram& program) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < deadline && program.running()) {
    const auto found = run_program({"/usr/bin/xdotool", "search", "--onlyvisible", "--name", "^" + title + "$"}, "");
    if (found.exit_code == 0 && !found.out.empty()) {
      const std::string window = found.out.substr(0, found.out.find('\n'));
      return run_program({"/usr/bin/xdotool", "getwindowgeometry", window}, "").out;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  return "";
}

TEST(AppProcess, OpensWindowMainWithTheEmbeddedPage) {
  TempDir home;
  RunningProgram program({CAIRN_NOTE_BINARY}, {{"XDG_DATA_HOME", (home / "data").string()},
                                               {"XDG_CONFIG_HOME", (home / "config").string()}});
  const std::string geometry = wait_for_window("Kestri", program);
  EXPECT_NE(geometry.find("Geometry: 1280x800"), std::string::npos) << geometry;
  EXPECT_TRUE(program.running());
}

TEST(AppProcess, StartFailuresEndTheProcessWithTheirText) {
  TempDir home;
  std::ofstream(home / "file") << "a file where a folder should be";
  const struct {
    const char* name;
    std::vector<std::string> argv;
    testing::EnvironmentChanges environment;
    std::string line;  // the line the program writes before it ends
  } cases[] = {
      {"no display",
       {CAIRN_NOTE_BINARY},
       {{"DISPLAY", std::nullopt}, {"WAYLAND_DISPLAY", std::nullopt}},
       "error while running Cairn Note: could not open the display"},
      {"no data folder, windowed",
       {CAIRN_NOTE_BINARY},
       {{"HOME", std::nullopt}, {"XDG_DATA_HOME", std::nullopt}, {"XDG_CONFIG_HOME", std::nullopt}},
       "error while running Cairn Note: could not resolve the application data folder: neither XDG_DATA_HOME nor "
       "HOME is an absolute path"},
      {"no data folder, headless",
       {CAIRN_NOTE_BINARY, "--headless"},
       {{"HOME", "relative"}, {"XDG_DATA_HOME", std::nullopt}},
       "error while running Cairn Note: could not resolve the application data folder: neither XDG_DATA_HOME nor "
       "HOME is an absolute path"},
      {"a data folder that cannot be made, windowed",
       {CAIRN_NOTE_BINARY},
       // A warning or critical logged through GLib on the way out ends the program by a signal instead.
       {{"XDG_DATA_HOME", (home / "file").string()},
        {"XDG_CONFIG_HOME", (home / "config").string()},
        {"G_DEBUG", "fatal-warnings"}},
       "error while running Cairn Note: could not create the data folder " + (home / "file").string() +
           "/zur.izavuredo.ravivev: Not a directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto run = run_program(c.argv, "", c.environment);
    EXPECT_EQ(run.exit_code, 101);
    // WebKitGTK's own processes share standard error and may add warnings of theirs after the
    // program has ended, so the program's line is looked for whole, not as the very last one.
    const std::string expected = c.line + "\n";
    EXPECT_NE(run.err.find(expected), std::string::npos) << run.err;
  }
}

}  // namespace
}  // namespace cairn::app
