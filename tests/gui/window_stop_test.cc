// The window's ways out, on the application's own run (run_window) with a page that queues index work:
// a stop signal, SIGKILL, a display that goes away, a restart the page asks for and the page closing
// window "main" each keep every accepted note for the next start, with a detached window open or
// without one, and without a single GLib or GTK warning; a restart leaves no process of the old image
// behind.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/app_context.h"
#include "app/app_identity.h"
#include "app/run_window.h"
#include "platform/child_process.h"
#include "plugin_page.h"
#include "support/loopback_http_server.h"
#include "support/run_program.h"
#include "support/stored_notes.h"
#include "support/temp_dir.h"

extern char** environ;

namespace cairn::app {
namespace {

using namespace std::chrono_literals;
using platform::ChildProcess;

constexpr int kNotes = 1000;

// This process's children, running or waiting to be reaped.
int child_count() {
  int count = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    std::ifstream stat_file(entry.path() / "stat");
    std::string stat;
    if (!std::getline(stat_file, stat)) continue;
    const auto name_end = stat.rfind(')');
    if (name_end == std::string::npos) continue;
    std::istringstream rest(stat.substr(name_end + 1));
    char state = 0;
    pid_t parent = 0;
    if (rest >> state >> parent && parent == ::getpid()) ++count;
  }
  return count;
}

// Run as a child by the test below, with CAIRN_STOP_PROBE naming a log and CAIRN_STOP_PROBE_PAGE the
// page's query. The first run starts the application on the queue page; a run the page restarted
// notes how many children it inherited.
TEST(WindowStopProbe, Probe) {
  const char* log_path = std::getenv("CAIRN_STOP_PROBE");
  if (log_path == nullptr) GTEST_SKIP() << "run by WindowStop.EveryWayOutKeepsTheAcceptedNotesForTheNextStart";
  if (!read_all(log_path).empty()) {
    std::ofstream(log_path, std::ios::app) << "children " << child_count() << "\n";
    return;
  }
  std::ofstream(log_path) << "started\n";
  shell::WebviewConfig config = plugins_page_config("main");
  config.dev_server_url = std::string("cairn://localhost/queue.html?") + std::getenv("CAIRN_STOP_PROBE_PAGE");
  run_window(AppContext{std::move(config)});
}

// An X server of the test's own, which the test may take away from the application.
class PrivateDisplay {
 public:
  PrivateDisplay()
      : server_(ChildProcess::start(
                    {.argv = {"/usr/bin/Xvfb", "-displayfd", "1", "-nolisten", "tcp", "-screen", "0", "1280x800x24"},
                     .environment = std::nullopt})
                    .value()),
        output_(server_.take_stdout()) {
    // The server writes its display number once it takes connections.
    const auto number = output_->read_line();
    if (number.has_value() && number->size() > 1) name_ = ":" + number->substr(0, number->size() - 1);
  }

  ~PrivateDisplay() { take_away(); }

  const std::string& name() const { return name_; }

  // Ends the server the way that lets it remove its socket and lock file; its clients lose their
  // connection all the same.
  void take_away() {
    if (server_.pid() < 0) return;
    ::kill(server_.pid(), SIGTERM);
    (void)server_.wait();
  }

 private:
  ChildProcess server_;
  std::optional<platform::LineReader> output_;
  std::string name_;
};

// Our environment with `changes` set in it, as "NAME=value" entries.
std::vector<std::string> environment_with(const std::map<std::string, std::string>& changes) {
  std::vector<std::string> environment;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string text(*entry);
    if (!changes.contains(text.substr(0, text.find('=')))) environment.push_back(text);
  }
  for (const auto& [name, value] : changes) environment.push_back(name + "=" + value);
  return environment;
}

bool wait_for_file(const std::filesystem::path& path) {
  const auto deadline = std::chrono::steady_clock::now() + 120s;
  while (!std::filesystem::exists(path)) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(50ms);
  }
  return true;
}

// However the window ends, it ends without writing the queue: every note it accepted is stored once
// the program has started again on the same folder, with no request from a page.
TEST(WindowStop, EveryWayOutKeepsTheAcceptedNotesForTheNextStart) {
  enum class WayOut { kStopSignal, kKill, kLostDisplay, kRestart, kCloseMain };
  enum class Windows { kMainOnly, kWithDetached };
  const struct {
    const char* name;
    WayOut way;
    Windows windows;
    int exit_code;
  } cases[] = {
      {"a stop signal", WayOut::kStopSignal, Windows::kMainOnly, 0},
      {"SIGKILL soon after the last answer", WayOut::kKill, Windows::kMainOnly, -1},
      {"the display goes away", WayOut::kLostDisplay, Windows::kMainOnly, 1},
      {"the page asks for a restart", WayOut::kRestart, Windows::kMainOnly, 0},
      {"a stop signal with a detached window open", WayOut::kStopSignal, Windows::kWithDetached, 0},
      {"a restart with a detached window open", WayOut::kRestart, Windows::kWithDetached, 0},
      {"the page closes main with a detached window open", WayOut::kCloseMain, Windows::kWithDetached, 0},
  };
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempDir home;
    PrivateDisplay display;
    ASSERT_FALSE(display.name().empty()) << "the display did not start";
    const auto log = home / "probe.log";
    const auto marker = home / "data" / kAppIdentifier / "queued";
    // The test ends the run itself once the page has written the marker.
    const bool test_ends_run = c.way == WayOut::kStopSignal || c.way == WayOut::kKill || c.way == WayOut::kLostDisplay;
    std::string page = "notes=" + std::to_string(kNotes);
    if (c.windows == Windows::kWithDetached) page += "&detached=detached-n1";
    if (c.way == WayOut::kRestart) page += "&then=restart";
    if (c.way == WayOut::kCloseMain) page += "&then=close";
    if (test_ends_run) page += "&marker=" + marker.string();
    const auto environment = environment_with({
        {"DISPLAY", display.name()},
        {"XDG_DATA_HOME", (home / "data").string()},
        {"XDG_CONFIG_HOME", (home / "config").string()},
        {"CAIRN_MODEL_HUB_BASE_URL", testing::LoopbackHttpServer::closed_port_url()},
        {"CAIRN_STOP_PROBE", log.string()},
        {"CAIRN_STOP_PROBE_PAGE", page},
        // A warning or critical the application logs through GLib (a window destroyed twice, say)
        // ends it on the spot, which the wait status below shows.
        {"G_DEBUG", "fatal-warnings"},
    });
    auto probe =
        ChildProcess::start({.argv = {self, "--gtest_filter=WindowStopProbe.Probe"}, .environment = environment});
    ASSERT_TRUE(probe.has_value()) << probe.error().message;

    // Every note is accepted once the page has written the marker.
    if (test_ends_run) {
      ASSERT_TRUE(wait_for_file(marker)) << "the page did not queue its notes";
      if (c.way == WayOut::kStopSignal) {
        ASSERT_EQ(::kill(probe->pid(), SIGTERM), 0);
      } else if (c.way == WayOut::kKill) {
        std::this_thread::sleep_for(50ms);
        ASSERT_EQ(::kill(probe->pid(), SIGKILL), 0);
      } else {
        display.take_away();
      }
    }
    const int status = probe->wait();
    if (c.way == WayOut::kKill) {
      EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "wait status " << status;
    } else {
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == c.exit_code) << "wait status " << status;
    }
    if (c.way == WayOut::kRestart) {
      EXPECT_EQ(lines_of(read_all(log)), (std::vector<std::string>{"started", "children 0"}));
    }
    const auto next_start =
        testing::run_program({CAIRN_NOTE_BINARY, "--headless"}, "",
                             {{"XDG_DATA_HOME", (home / "data").string()},
                              {"XDG_CONFIG_HOME", (home / "config").string()},
                              {"CAIRN_MODEL_HUB_BASE_URL", testing::LoopbackHttpServer::closed_port_url()}});
    EXPECT_EQ(next_start.exit_code, 0) << next_start.err;
    EXPECT_EQ(testing::stored_notes(home / "data"), kNotes) << next_start.err;
  }
}

}  // namespace
}  // namespace cairn::app
