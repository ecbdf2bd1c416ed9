// Document conversion through the real program, with the fake worker program found through the
// test-only CAIRN_DOCLING_PROJECT_DIR: waiting conversions do not hold up other blocking commands,
// faults and a cancel restart the worker, a worker that went away does not take the program down
// (SIGPIPE), and afterwards the program has no zombie child and no extra descriptor.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/json_read.h"
#include "documents/fake_docling_root.h"
#include "platform/child_process.h"
#include "support/run_program.h"
#include "support/temp_dir.h"

extern char** environ;

namespace cairn::host {
namespace {

using cairn::testing::children_of;
using cairn::testing::eventually;
using cairn::testing::open_fd_count;
using cairn::testing::process_state;
using namespace std::chrono_literals;

constexpr std::string_view kDoclingFolderVariable = "CAIRN_DOCLING_PROJECT_DIR";

// The program as a running child: requests go in a line at a time, answers and events are read as
// they come. A watchdog kills it if the test hangs.
class RunningHeadless {
 public:
  explicit RunningHeadless(const std::map<std::string, std::string>& changes) {
    std::vector<std::string> environment;
    for (char** entry = environ; *entry != nullptr; ++entry) {
      const std::string text(*entry);
      if (!changes.contains(text.substr(0, text.find('=')))) environment.push_back(text);
    }
    for (const auto& [name, value] : changes) environment.push_back(name + "=" + value);
    program_.emplace(
        platform::ChildProcess::start({.argv = {CAIRN_NOTE_BINARY, "--headless"}, .environment = environment}).value());
    input_ = program_->take_stdin();
    output_ = program_->take_stdout();
    watchdog_ = std::thread([this, pid = program_->pid()] {
      std::unique_lock lock(mutex_);
      if (!finished_.wait_for(lock, 120s, [this] { return done_; })) ::kill(pid, SIGKILL);
    });
  }

  ~RunningHeadless() {
    stop_watchdog();
    program_.reset();
  }

  pid_t pid() const { return program_->pid(); }

  void send(const json& request) { ASSERT_TRUE(input_->write_all(request.dump() + "\n").has_value()); }

  // The next answer or event, parsed; null at the end of output.
  json next() {
    const std::string line = output_->read_line().value();
    if (line.empty()) return nullptr;
    return json::parse(line);
  }

  // Reads until the answer with `id` and returns it; events met on the way are kept in events().
  json answer(int id) {
    for (auto it = answers_.begin(); it != answers_.end(); ++it) {
      if (it->at("id") == id) {
        json found = *it;
        answers_.erase(it);
        return found;
      }
    }
    while (true) {
      json line = next();
      if (line.is_null()) return line;
      if (line.contains("event")) {
        events_.push_back(line);
        continue;
      }
      if (line.at("id") == id) return line;
      answers_.push_back(line);
    }
  }

  std::vector<json>& events() { return events_; }
  // Answers read while looking for another one, not yet asked for.
  std::vector<json>& other_answers() { return answers_; }

  // Ends the input and returns the program's exit code.
  int finish() {
    input_.reset();
    while (!next().is_null()) {
    }
    stop_watchdog();
    const int status = program_->wait();
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  void stop_watchdog() {
    {
      std::lock_guard lock(mutex_);
      done_ = true;
    }
    finished_.notify_all();
    if (watchdog_.joinable()) watchdog_.join();
  }

  std::optional<platform::ChildProcess> program_;
  std::optional<platform::PipeWriter> input_;
  std::optional<platform::LineReader> output_;
  std::vector<json> events_;
  std::vector<json> answers_;
  std::mutex mutex_;
  std::condition_variable finished_;
  bool done_ = false;  // guarded by mutex_
  std::thread watchdog_;
};

json extract(int id, const std::string& path) {
  return {{"id", id}, {"cmd", "docling_extract"}, {"args", {{"path", path}}}};
}

std::string result_text(const json& answer) { return answer.at("ok").at("text").get<std::string>(); }

class HeadlessDocling : public ::testing::Test {
 protected:
  std::map<std::string, std::string> environment_for(const cairn::testing::FakeDoclingRoot& root) const {
    return {{"XDG_DATA_HOME", (home_ / "data").string()},
            {"XDG_CONFIG_HOME", (home_ / "config").string()},
            {"HOME", home_.path().string()},
            {std::string(kDoclingFolderVariable), root.project_folder().string()}};
  }

  cairn::testing::TempDir home_;
};

TEST_F(HeadlessDocling, ConversionsWaitAsideRestartAfterFaultsAndLeaveNothingBehind) {
  cairn::testing::FakeDoclingRoot root;
  root.install();
  RunningHeadless program(environment_for(root));

  program.send(extract(1, "/docs/pid"));
  const std::string first_worker = result_text(program.answer(1));
  // The worker's pipes and process fd; the index keeps descriptors of its own.
  const std::vector<std::string> worker_kinds = {"pipe:", "anon_inode:[pidfd]"};
  const std::size_t fds_with_a_worker = open_fd_count(program.pid(), worker_kinds);

  // Eight conversions wait on the blocking pool at once; the status read still answers before any.
  for (int id = 10; id < 18; ++id) program.send(extract(id, "/docs/slow-0.5"));
  program.send({{"id", 20}, {"cmd", "semantic_status"}, {"args", json::object()}});
  const json status = program.answer(20);
  EXPECT_TRUE(status.contains("ok")) << status.dump();
  EXPECT_TRUE(program.other_answers().empty()) << "a conversion answered before the status";
  for (int id = 10; id < 18; ++id) {
    SCOPED_TRACE(id);
    json expected = json::parse(R"({"ok":{"text":"slow-0.5","formulas":[],"formulas_skipped":0,"error":null}})");
    expected["id"] = id;
    EXPECT_EQ(program.answer(id), expected);
  }
  EXPECT_EQ(program.events().size(), 8u);
  for (const json& event : program.events()) {
    EXPECT_EQ(event,
              json::parse(R"({"event":"cairn-docling-progress","payload":{"kind":"progress","message":"vågen"}})"));
  }
  program.events().clear();

  program.send(extract(30, "/docs/crash"));
  EXPECT_EQ(program.answer(30), json::parse(R"({"id":30,"err":"Docling stoppede uventet."})"));
  program.send(extract(31, "/docs/bad-progress"));
  EXPECT_EQ(program.answer(31),
            json::parse(R"({"id":31,"err":"Ugyldigt svar fra Docling: trailing characters at line 1 column 35"})"));

  // A cancel ends the hanging worker with everything it started.
  program.send(extract(40, "/docs/hang"));
  json progress;
  while (progress.is_null()) {
    const json line = program.next();
    ASSERT_FALSE(line.is_null());
    if (line.value("event", "") == "cairn-docling-progress") progress = line.at("payload");
  }
  const pid_t grandchild = progress.at("grandchild").get<pid_t>();
  program.send({{"id", 41}, {"cmd", "docling_cancel"}, {"args", json::object()}});
  EXPECT_EQ(program.answer(41), json::parse(R"({"id":41,"ok":null})"));
  EXPECT_EQ(program.answer(40), json::parse(R"({"id":40,"err":"Annulleret."})"));
  EXPECT_TRUE(eventually([&] {
    const char state = process_state(grandchild);
    return state == '\0' || state == 'Z';
  }));

  // A worker that quit between jobs: the next request's write fails, and the program lives on.
  program.send(extract(50, "/docs/exit-after"));
  const pid_t quitter = std::stoi(result_text(program.answer(50)));
  ASSERT_TRUE(eventually([&] { return process_state(quitter) == 'Z'; }));
  program.send(extract(51, "/docs/ok"));
  EXPECT_EQ(program.answer(51), json::parse(R"({"id":51,"err":"Docling-processen svarer ikke: Broken pipe"})"));

  program.send(extract(60, "/docs/pid"));
  const std::string last_worker = result_text(program.answer(60));
  EXPECT_NE(last_worker, first_worker);
  // Every worker before the last was reaped, and their pipes are closed.
  const auto children = children_of(program.pid());
  ASSERT_EQ(children.size(), 1u);
  EXPECT_EQ(std::to_string(children[0].pid), last_worker);
  EXPECT_NE(children[0].state, 'Z');
  EXPECT_EQ(open_fd_count(program.pid(), worker_kinds), fds_with_a_worker);

  EXPECT_EQ(program.finish(), 0);
}

TEST_F(HeadlessDocling, WithoutTheWorkerProgramTheCommandSaysItIsNotSetUp) {
  cairn::testing::FakeDoclingRoot root;
  const auto run = cairn::testing::run_program({CAIRN_NOTE_BINARY, "--headless"},
                                               R"({"id":1,"cmd":"docling_extract","args":{"path":"/docs/a.pdf"}})"
                                               "\n"
                                               R"({"id":2,"cmd":"docling_cancel","args":{}})"
                                               "\n",
                                               {{"XDG_DATA_HOME", (home_ / "data").string()},
                                                {"XDG_CONFIG_HOME", (home_ / "config").string()},
                                                {std::string(kDoclingFolderVariable), root.project_folder().string()}});
  const ordered_json expected = {
      {"id", 1}, {"err", "Docling er ikke sat op endnu (mangler " + root.interpreter().string() + ")."}};
  EXPECT_NE(run.out.find(expected.dump() + "\n"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find(R"({"id":2,"ok":null})"), std::string::npos) << run.out;
  EXPECT_EQ(run.exit_code, 0);
}

TEST_F(HeadlessDocling, AnOverrideThatIsNoAbsoluteFolderIsIgnored) {
  const auto run = cairn::testing::run_program({CAIRN_NOTE_BINARY, "--headless"}, "",
                                               {{"XDG_DATA_HOME", (home_ / "data").string()},
                                                {"XDG_CONFIG_HOME", (home_ / "config").string()},
                                                {std::string(kDoclingFolderVariable), "relative/src"}});
  EXPECT_NE(
      run.err.find("[Cairn] ignoring CAIRN_DOCLING_PROJECT_DIR: not an existing folder given by an absolute path"),
      std::string::npos)
      << run.err;
  EXPECT_EQ(run.exit_code, 0);
}

}  // namespace
}  // namespace cairn::host
