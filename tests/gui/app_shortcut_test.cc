// Control+M on the real program under a virtual display: it hides and shows window "main", and a
// second instance runs on without it.

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/file_text.h"
#include "support/run_program.h"
#include "support/temp_dir.h"

namespace cairn::app {
namespace {

using namespace std::chrono_literals;
using testing::run_program;
using testing::RunningProgram;
using testing::TempDir;

constexpr char kNotRegistered[] =
    "[Cairn] global shortcut not registered (already taken): Control+M is already grabbed by another X client\n";

std::string xdotool(const std::vector<std::string>& arguments) {
  std::vector<std::string> argv = {"/usr/bin/xdotool"};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  return run_program(argv, "").out;
}

// The ids of the program windows that are mapped and viewable, as xdotool prints them.
std::vector<std::string> visible_windows() {
  std::istringstream lines(xdotool({"search", "--onlyvisible", "--name", "^Kestri$"}));
  std::vector<std::string> ids;
  for (std::string id; std::getline(lines, id);) ids.push_back(id);
  return ids;
}

bool wait_until(const std::function<bool()>& condition, std::chrono::seconds limit = 60s) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (condition()) return true;
    std::this_thread::sleep_for(100ms);
  }
  return false;
}

// The one visible window's id, from the same look that found it alone: a second look could already
// see another state.
std::string wait_for_one_window(std::chrono::seconds limit = 60s) {
  std::vector<std::string> windows;
  if (!wait_until([&] { return (windows = visible_windows()).size() == 1; }, limit)) return {};
  return windows.front();
}

using cairn::testing::read_file;

int count_of(const std::string& text, const std::string& part) {
  int count = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++count;
  return count;
}

// One instance of the program with folders of its own; its standard error goes to a file.
struct Instance {
  explicit Instance(const TempDir& home, const std::string& name)
      : err_path(home / (name + ".err")),
        program({"/bin/sh", "-c", "exec \"$0\" 2>\"$1\"", CAIRN_NOTE_BINARY, err_path.string()},
                {{"XDG_DATA_HOME", (home / name / "data").string()},
                 {"XDG_CONFIG_HOME", (home / name / "config").string()}}) {}

  std::filesystem::path err_path;
  RunningProgram program;
};

TEST(ToggleShortcut, PressesHideAndShowTheWindowWithTheFocus) {
  TempDir home;
  Instance app(home, "first");
  const std::string window = wait_for_one_window();
  ASSERT_FALSE(window.empty()) << read_file(app.err_path);

  xdotool({"key", "ctrl+m"});
  ASSERT_TRUE(wait_until([] { return visible_windows().empty(); }, 10s));
  EXPECT_NE(xdotool({"getwindowfocus"}), window + "\n");

  xdotool({"key", "ctrl+m"});
  EXPECT_EQ(wait_for_one_window(10s), window);
  EXPECT_TRUE(wait_until([&] { return xdotool({"getwindowfocus"}) == window + "\n"; }, 10s));
  EXPECT_TRUE(app.program.running());
  EXPECT_EQ(count_of(read_file(app.err_path), "global shortcut"), 0) << read_file(app.err_path);
}

TEST(ToggleShortcut, HoldingTheKeysTogglesOnce) {
  TempDir home;
  Instance app(home, "first");
  ASSERT_TRUE(wait_until([] { return visible_windows().size() == 1; })) << read_file(app.err_path);

  xdotool({"keydown", "ctrl+m"});
  ASSERT_TRUE(wait_until([] { return visible_windows().empty(); }, 10s));
  // The server repeats the held key every few tens of milliseconds after its delay; a window that
  // followed the repeats would show up in some of these looks.
  int seen_visible = 0;
  for (int look = 0; look < 15; ++look) {
    std::this_thread::sleep_for(100ms);
    seen_visible += visible_windows().empty() ? 0 : 1;
  }
  xdotool({"keyup", "m", "ctrl"});
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(seen_visible, 0);
  EXPECT_TRUE(visible_windows().empty());
}

TEST(ToggleShortcut, SecondInstanceLogsOnceAndRunsOnWithoutIt) {
  TempDir home;
  Instance first(home, "first");
  const std::string first_window = wait_for_one_window();
  ASSERT_FALSE(first_window.empty()) << read_file(first.err_path);

  Instance second(home, "second");
  ASSERT_TRUE(wait_until([] { return visible_windows().size() == 2; })) << read_file(second.err_path);
  ASSERT_TRUE(wait_until([&] { return count_of(read_file(second.err_path), kNotRegistered) == 1; }, 10s))
      << read_file(second.err_path);

  // Control+M still belongs to the first: it hides the first's window and leaves the second's.
  xdotool({"key", "ctrl+m"});
  const std::string left = wait_for_one_window(10s);
  ASSERT_FALSE(left.empty());
  EXPECT_NE(left, first_window);
  std::this_thread::sleep_for(500ms);
  EXPECT_TRUE(second.program.running());
  EXPECT_TRUE(first.program.running());
  const std::string err = read_file(second.err_path);
  EXPECT_EQ(count_of(err, "global shortcut"), 1) << err;
  EXPECT_EQ(count_of(err, kNotRegistered), 1) << err;
  EXPECT_EQ(count_of(read_file(first.err_path), "global shortcut"), 0);
}

}  // namespace
}  // namespace cairn::app
