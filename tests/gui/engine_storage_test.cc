// The page's library in the web engine's storage, on the application's own run (run_window): it is
// found again by a program file with another name, and a library the engine kept under the program's
// old name ("cairn-note") is moved to its place once.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "app/app_context.h"
#include "app/app_identity.h"
#include "app/run_window.h"
#include "platform/child_process.h"
#include "plugin_page.h"
#include "support/loopback_http_server.h"
#include "support/run_program.h"
#include "support/temp_dir.h"

namespace cairn::app {
namespace {

using namespace std::chrono_literals;
using platform::ChildProcess;

// Run as a child by the tests below, with CAIRN_STORAGE_PROBE_PAGE the storage page's query. With
// CAIRN_STORAGE_PROBE_OLD_FOLDERS set, the engine is given the folders it used to name after the
// program file "cairn-note", as the program did before its folders had a name of their own.
TEST(EngineStorageProbe, Probe) {
  const char* page = std::getenv("CAIRN_STORAGE_PROBE_PAGE");
  if (page == nullptr) GTEST_SKIP() << "run by the EngineStorage tests";
  shell::WebviewConfig config = plugins_page_config("main");
  config.dev_server_url = std::string("cairn://localhost/storage.html?") + page;
  if (std::getenv("CAIRN_STORAGE_PROBE_OLD_FOLDERS") != nullptr) {
    config.engine_folders =
        shell::EngineFolders{.data = std::filesystem::path(std::getenv("XDG_DATA_HOME")) / "cairn-note",
                             .cache = std::filesystem::path(std::getenv("XDG_CACHE_HOME")) / "cairn-note"};
  }
  run_window(AppContext{std::move(config)});
}

// Which folders the probe gives the web engine.
enum class Folders { kPrepared, kOldName };

class EngineStorage : public ::testing::Test {
 protected:
  // Runs `program` (this test program, or a copy of it) on the storage page until the page has
  // reported, then stops it as the user closing it would; what the page found in local storage.
  std::string run_page(const std::filesystem::path& program, const std::string& write,
                       Folders folders = Folders::kPrepared) {
    const auto report = home_ / "data" / kAppIdentifier / ("report-" + std::to_string(++runs_));
    testing::EnvironmentChanges changes = {
        {"XDG_DATA_HOME", (home_ / "data").string()},
        {"XDG_CONFIG_HOME", (home_ / "config").string()},
        {"XDG_CACHE_HOME", (home_ / "cache").string()},
        {"CAIRN_MODEL_HUB_BASE_URL", testing::LoopbackHttpServer::closed_port_url()},
        {"CAIRN_STORAGE_PROBE_PAGE", "report=" + report.string() + (write.empty() ? "" : "&write=" + write)},
    };
    if (folders == Folders::kOldName) changes.emplace_back("CAIRN_STORAGE_PROBE_OLD_FOLDERS", "1");
    auto probe = ChildProcess::start({.argv = {program.string(), "--gtest_filter=EngineStorageProbe.Probe"},
                                      .environment = testing::merged_environment(changes)});
    if (!probe.has_value()) {
      ADD_FAILURE() << probe.error().message;
      return "";
    }
    const auto deadline = std::chrono::steady_clock::now() + 120s;
    while (!std::filesystem::exists(report) && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(50ms);
    }
    const std::string found = read_all(report);
    ::kill(probe->pid(), SIGTERM);
    const int status = probe->wait();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "wait status " << status;
    EXPECT_FALSE(found.empty()) << "the page did not report";
    return found;
  }

  testing::TempDir home_;
  int runs_ = 0;
};

TEST_F(EngineStorage, ARenamedProgramFindsTheLibrary) {
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe");
  EXPECT_EQ(run_page(self, "notes-1"), "(none)");
  // A downloaded program file is often named after its version.
  const auto renamed = home_ / "kestri-2.0";
  std::filesystem::copy_file(self, renamed);
  EXPECT_EQ(run_page(renamed, ""), "notes-1");
}

TEST_F(EngineStorage, TheLibraryUnderTheOldNameIsMovedOnce) {
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe");
  EXPECT_EQ(run_page(self, "old-notes", Folders::kOldName), "(none)");
  ASSERT_TRUE(std::filesystem::exists(home_ / "data" / "cairn-note"));

  EXPECT_EQ(run_page(self, "new-notes"), "old-notes");
  EXPECT_FALSE(std::filesystem::exists(home_ / "data" / "cairn-note"));
  EXPECT_FALSE(std::filesystem::exists(home_ / "cache" / "cairn-note"));

  // Once: a folder under the old name that turns up again never replaces the library.
  std::filesystem::create_directories(home_ / "data" / "cairn-note");
  EXPECT_EQ(run_page(self, ""), "new-notes");
  EXPECT_TRUE(std::filesystem::exists(home_ / "data" / "cairn-note"));
}

}  // namespace
}  // namespace cairn::app
