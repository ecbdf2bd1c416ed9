// Quitting the headless program: what it answered ok is done before it ends, and it ends cleanly,
// at the end of its input or at a stop signal.

#include <gtest/gtest.h>
#include <signal.h>
#include <string.h>
#include <sys/wait.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "base/json_read.h"
#include "headless_program.h"
#include "platform/child_process.h"
#include "support/stored_notes.h"

namespace cairn::host {
namespace {

std::string index_line(int note) {
  const std::string id = std::to_string(note);
  return R"({"id":)" + id + R"(,"cmd":"queue_note_indexing","args":{"noteId":"n)" + id +
         R"(","title":"T","content":"ord)" + id + R"( tekst","updatedAt":1}})" + "\n";
}

std::string delete_line(int note) {
  return R"({"id":0,"cmd":"delete_note_index","args":{"noteId":"n)" + std::to_string(note) + R"("}})" + "\n";
}

TEST_F(HeadlessProgram, EveryAcceptedChangeIsAppliedBeforeTheProgramEnds) {
  // Three sessions, each ending right after its last request was answered.
  for (int session = 0; session < 3; ++session) {
    SCOPED_TRACE(session);
    std::string input;
    for (int note = session * 100; note < session * 100 + 100; ++note) input += index_line(note);
    for (int note = session * 100; note < session * 100 + 30; ++note) input += delete_line(note);
    const auto run = serve(input);
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(lines(run.out).size(), 130u);
    EXPECT_EQ(run.err.find("Sanitizer"), std::string::npos) << run.err;
    EXPECT_EQ(run.err.find("runtime error"), std::string::npos) << run.err;
  }

  const auto check = serve(R"({"id":1,"cmd":"semantic_status","args":{}})"
                           "\n"
                           R"({"id":2,"cmd":"hybrid_search","args":{"query":"ord5"}})"
                           "\n"
                           R"({"id":3,"cmd":"hybrid_search","args":{"query":"ord299"}})"
                           "\n");
  std::map<int, json> answers;
  for (const auto& line : lines(check.out)) {
    const json answer = json::parse(line);
    answers[answer["id"].get<int>()] = answer;
  }
  EXPECT_EQ(answers[1]["ok"]["total"], 210) << check.out;
  EXPECT_EQ(answers[2]["ok"], json::array()) << "a deleted note is still found";
  EXPECT_EQ(answers[3]["ok"].size(), 1u);
}

using cairn::testing::http_reply;
using cairn::testing::LoopbackHttpServer;

// A model hub that keeps every request waiting until released: the semantic worker, which fetches
// the model for its first note, stays at the head of its queue meanwhile.
class HeldHub {
 public:
  HeldHub()
      : server_([this](const cairn::testing::RecordedRequest&) {
          std::unique_lock lock(mutex_);
          released_cv_.wait(lock, [this] { return released_; });
          return http_reply(404, "");
        }) {}
  ~HeldHub() { release(); }

  std::string base_url() const { return server_.base_url(); }

  void release() {
    {
      std::lock_guard lock(mutex_);
      released_ = true;
    }
    released_cv_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable released_cv_;
  bool released_ = false;      // guarded by mutex_
  LoopbackHttpServer server_;  // last: its connections end before what they wait on goes
};

TEST_F(HeadlessProgram, AStopSignalEndsTheInputAndEverythingReadIsAnsweredAndDone) {
  constexpr int kNotes = 200;
  constexpr int kQuestion = kNotes + 1;  // waits for the worker on a blocking thread
  constexpr int kStatus = kNotes + 2;    // answered at once; read after the question
  for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(::sigabbrev_np(signal));
    cairn::testing::TempDir home;
    HeldHub hub;
    // Our folders replace the inherited ones: of two entries of one name the first would win.
    const auto environment = cairn::testing::merged_environment({{"XDG_DATA_HOME", (home / "data").string()},
                                                                 {"XDG_CONFIG_HOME", (home / "config").string()},
                                                                 {"CAIRN_MODEL_HUB_BASE_URL", hub.base_url()}});
    auto program =
        platform::ChildProcess::start({.argv = {CAIRN_NOTE_BINARY, "--headless"}, .environment = environment});
    ASSERT_TRUE(program.has_value()) << program.error().message;
    auto input = program->take_stdin();
    auto output = program->take_stdout();

    std::string requests;
    for (int note = 1; note <= kNotes; ++note) requests += index_line(note);
    requests +=
        R"({"id":)" + std::to_string(kQuestion) +
        R"(,"cmd":"ai_assistant_ask","args":{"input":{"question":"Hvad står der om ord7?","mode":"ask","useContext":false}}})"
        "\n";
    requests += R"({"id":)" + std::to_string(kStatus) + R"(,"cmd":"semantic_status","args":{}})" + "\n";
    ASSERT_TRUE(input->write_all(requests).has_value());

    // Every index request and the status are answered: everything up to the status has been read,
    // and the question is still waiting behind the queued notes.
    std::map<int, json> answers;
    const auto read_answer = [&]() -> bool {
      const auto line = output->read_line();
      if (!line.has_value() || line->empty()) return false;
      const json answer = json::parse(*line, nullptr, false);
      EXPECT_TRUE(answer.is_object() && answer.contains("id")) << *line;
      if (!answer.is_object() || !answer.contains("id")) return false;
      EXPECT_TRUE(answers.emplace(answer["id"].get<int>(), answer).second) << "answered twice: " << *line;
      return true;
    };
    while (answers.size() < kNotes + 1 || !answers.contains(kStatus)) {
      ASSERT_TRUE(read_answer()) << "the program ended after " << answers.size() << " answers";
    }
    ASSERT_EQ(::kill(program->pid(), signal), 0);
    hub.release();
    while (read_answer()) {
    }
    const int status = program->wait();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "wait status " << status;

    ASSERT_EQ(answers.size(), static_cast<std::size_t>(kStatus));
    for (int note = 1; note <= kNotes; ++note) EXPECT_EQ(answers[note], json({{"id", note}, {"ok", nullptr}}));
    EXPECT_TRUE(answers[kQuestion].contains("ok")) << answers[kQuestion];
    EXPECT_TRUE(answers[kStatus].contains("ok")) << answers[kStatus];
    EXPECT_EQ(cairn::testing::stored_notes(home / "data"), kNotes);
  }
}

// A model hub that starts each file's body and then sends nothing more, as a connection that has all
// but stopped: the first model download never ends on its own.
cairn::testing::ScriptedReply stalled_download(const cairn::testing::RecordedRequest&) {
  return {.bytes = "HTTP/1.1 200 OK\r\nContent-Length: 400000000\r\nConnection: close\r\n\r\n{\"", .hold_open = true};
}

// What the program answered ok is kept, however it ends: a stop signal does not wait for the model's
// download, and what it had not written, like all it had accepted before a SIGKILL, is written by the
// next start, which here gets no request at all.
TEST(HeadlessIntake, AcceptedNotesAreStoredByTheNextStartHoweverTheProgramEnded) {
  constexpr int kNotes = 1000;
  struct Case {
    const char* name;
    int signal;
  };
  const Case cases[] = {{"a stop signal during the first model download", SIGTERM},
                        {"SIGKILL soon after the last answer", SIGKILL}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    cairn::testing::TempDir home;
    const LoopbackHttpServer hub(stalled_download);
    const cairn::testing::EnvironmentChanges folders = {{"XDG_DATA_HOME", (home / "data").string()},
                                                        {"XDG_CONFIG_HOME", (home / "config").string()}};
    auto with_hub = folders;
    with_hub.emplace_back("CAIRN_MODEL_HUB_BASE_URL", hub.base_url());
    auto program = platform::ChildProcess::start(
        {.argv = {CAIRN_NOTE_BINARY, "--headless"}, .environment = cairn::testing::merged_environment(with_hub)});
    ASSERT_TRUE(program.has_value()) << program.error().message;
    auto input = program->take_stdin();
    auto output = program->take_stdout();
    std::string requests;
    for (int note = 1; note <= kNotes; ++note) requests += index_line(note);
    ASSERT_TRUE(input->write_all(requests).has_value());
    for (int answered = 0; answered < kNotes; ++answered) {
      const auto line = output->read_line();
      ASSERT_TRUE(line.has_value() && !line->empty()) << "the program ended after " << answered << " answers";
      EXPECT_NE(line->find(R"("ok":null)"), std::string::npos) << *line;
    }
    if (c.signal == SIGKILL) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_EQ(::kill(program->pid(), c.signal), 0);
    const int status = program->wait();
    if (c.signal == SIGTERM) {
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "wait status " << status;
    }
    EXPECT_LT(cairn::testing::stored_notes(home / "data"), kNotes);

    auto without_hub = folders;
    without_hub.emplace_back("CAIRN_MODEL_HUB_BASE_URL", LoopbackHttpServer::closed_port_url());
    const auto next = cairn::testing::run_program({CAIRN_NOTE_BINARY, "--headless"}, "", without_hub);
    EXPECT_EQ(next.exit_code, 0) << next.err;
    EXPECT_EQ(cairn::testing::stored_notes(home / "data"), kNotes) << next.err;
  }
}

TEST_F(HeadlessProgram, AChangeTheIntakeCannotKeepIsAnsweredWithAnError) {
  // Where the intake's folder would be, a file: nothing can be written there.
  std::filesystem::create_directories(home_ / "data" / "zur.izavuredo.ravivev");
  std::ofstream(home_ / "data" / "zur.izavuredo.ravivev" / "semantic-intake") << "in the way";
  const auto run = serve(index_line(1) + delete_line(1));
  const auto answers = lines(run.out);
  ASSERT_EQ(answers.size(), 2u) << run.err;
  for (const auto& answer : answers) {
    EXPECT_EQ(answer.find("The semantic index couldn't save the change: "), answer.find(R"("err":")") + 7) << answer;
  }
  EXPECT_EQ(run.exit_code, 0) << run.err;
}

}  // namespace
}  // namespace cairn::host
