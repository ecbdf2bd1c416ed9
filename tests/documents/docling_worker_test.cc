// The document-conversion worker against a fake worker program: answers, progress, process reuse,
// restarts after faults, cancel, the sticky flag, time limits and the not-set-up case. After every
// test the worker's thread has stopped its process: no child of ours and no descriptor is left.

#include "documents/docling_worker.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "documents/fake_docling_root.h"

namespace cairn::documents {
namespace {

using cairn::testing::children_of;
using cairn::testing::eventually;
using cairn::testing::open_fd_count;
using cairn::testing::process_state;
using namespace std::chrono_literals;

// Progress payloads as the page would get them, compact.
class RecordedEvents {
 public:
  DoclingProgressSink sink() {
    return [this](const ordered_json& payload) {
      std::lock_guard lock(mutex_);
      events_.push_back(payload.dump());
      arrived_.notify_all();
    };
  }
  std::vector<std::string> all() {
    std::lock_guard lock(mutex_);
    return events_;
  }
  // Waits for the count-th event (1-based) and returns it; empty after 10 s without it.
  std::string wait_for(std::size_t count) {
    std::unique_lock lock(mutex_);
    arrived_.wait_for(lock, 10s, [&] { return events_.size() >= count; });
    return events_.size() >= count ? events_[count - 1] : std::string();
  }

 private:
  std::mutex mutex_;
  std::condition_variable arrived_;
  std::vector<std::string> events_;  // guarded by mutex_
};

class DoclingWorkerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // As in the application: a write to a worker that has gone must fail, not end the process.
    ::signal(SIGPIPE, SIG_IGN);
    fds_before_ = open_fd_count(::getpid());
  }

  void TearDown() override {
    worker_.reset();
    // The last copy closes the queue; the thread then kills and reaps its worker process.
    EXPECT_TRUE(eventually([] { return children_of(::getpid()).empty(); })) << "a worker process was left";
    EXPECT_TRUE(eventually([&] { return open_fd_count(::getpid()) == fds_before_; })) << "a descriptor was left";
  }

  DoclingWorker& start(std::chrono::milliseconds time_limit = 20s) {
    return start_at(root_.project_folder(), time_limit);
  }

  DoclingWorker& start_at(const std::filesystem::path& project_folder, std::chrono::milliseconds time_limit = 20s) {
    auto started = start_docling_worker({.project_folder = project_folder, .time_limit = time_limit}, events_.sink());
    EXPECT_TRUE(started.has_value());
    worker_.emplace(std::move(started).value());
    return *worker_;
  }

  // The result's text, or the failure's text.
  static std::string text_of(const Result<DoclingResult>& result) {
    return result.has_value() ? result->text : result.error().message;
  }

  cairn::testing::FakeDoclingRoot root_;
  RecordedEvents events_;
  std::optional<DoclingWorker> worker_;
  std::size_t fds_before_ = 0;
};

TEST_F(DoclingWorkerTest, EachJobIsAnsweredFromTheWorkersLines) {
  root_.install();
  DoclingWorker& worker = start();
  const std::string odd_path = "/tmp/\"citat\" \\ æøå\nny linje/echo";
  struct Case {
    const char* name;
    std::string path;
    std::optional<DoclingResult> result;
    std::string error;
  };
  const Case cases[] = {
      {"result with formulas", "/docs/ok", DoclingResult{"Tekst fra ok", {"x^2", "\\frac{a}{b}"}, 1, std::nullopt}, ""},
      {"another kind is a result", "/docs/done-kind", DoclingResult{"færdig", {}, 0, std::nullopt}, ""},
      {"spaces and CR around the line", "/docs/crlf", DoclingResult{"crlf", {}, 0, std::nullopt}, ""},
      {"the worker's own error is a success", "/docs/error-field",
       DoclingResult{"delvis", {}, 0, "Side 3 kunne ikke læses"}, ""},
      {"the path arrives verbatim", odd_path, DoclingResult{odd_path, {}, 0, std::nullopt}, ""},
      {"a missing field", "/docs/no-skipped", std::nullopt,
       "Ugyldigt svar fra Docling: missing field `formulas_skipped` at line 1 column 29"},
      {"an empty line", "/docs/empty-line", std::nullopt,
       "Ugyldigt svar fra Docling: EOF while parsing a value at line 1 column 0"},
      {"text after a progress line", "/docs/bad-progress", std::nullopt,
       "Ugyldigt svar fra Docling: trailing characters at line 1 column 35"},
      {"bytes that are not UTF-8", "/docs/non-utf8", std::nullopt, "stream did not contain valid UTF-8"},
      {"a crash", "/docs/crash", std::nullopt, "Docling stoppede uventet."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto answer = worker.run_job(c.path);
    if (c.result.has_value()) {
      ASSERT_TRUE(answer.has_value()) << answer.error().message;
      EXPECT_EQ(*answer, *c.result);
    } else {
      ASSERT_FALSE(answer.has_value());
      EXPECT_EQ(answer.error().message, c.error);
    }
  }
}

TEST_F(DoclingWorkerTest, ProgressLinesGoToTheSinkWithTheirKeysSorted) {
  root_.install();
  DoclingWorker& worker = start();
  EXPECT_EQ(text_of(worker.run_job("/docs/two-progress")), "to sider");
  EXPECT_EQ(text_of(worker.run_job("/docs/ok")), "Tekst fra ok");
  EXPECT_EQ(events_.all(), (std::vector<std::string>{
                               R"({"kind":"progress","message":"side 1"})",
                               R"({"kind":"progress","message":"side 2"})",
                               R"({"alpha":{"a":1,"b":2},"kind":"progress","message":"Læser ok","zeta":1})",
                           }));
}

TEST_F(DoclingWorkerTest, OneProcessServesJobAfterJob) {
  root_.install();
  DoclingWorker& worker = start();
  const std::string first = text_of(worker.run_job("/docs/pid"));
  EXPECT_EQ(text_of(worker.run_job("/other/pid")), first);
  const auto children = children_of(::getpid());
  ASSERT_EQ(children.size(), 1u);
  EXPECT_EQ(std::to_string(children[0].pid), first);
}

// After any answer that leaves the worker's output out of step, the rest of that job's output must not
// become the next job's answer: the next job gets its own answer from a fresh process, and the old
// one is reaped.
TEST_F(DoclingWorkerTest, AFailedJobLeavesNothingForTheNextOne) {
  root_.install();
  DoclingWorker& worker = start();
  for (const char* failing : {"/docs/bad-progress", "/docs/non-utf8", "/docs/no-skipped", "/docs/crash"}) {
    SCOPED_TRACE(failing);
    const std::string before = text_of(worker.run_job("/docs/pid"));
    EXPECT_FALSE(worker.run_job(failing).has_value());
    const std::string after = text_of(worker.run_job("/docs/pid"));
    EXPECT_NE(after, before);
    EXPECT_EQ(process_state(std::stoi(before)), '\0');
    const auto children = children_of(::getpid());
    ASSERT_EQ(children.size(), 1u);
    EXPECT_EQ(std::to_string(children[0].pid), after);
  }
}

TEST_F(DoclingWorkerTest, CancelEndsTheWorkersWholeProcessGroup) {
  root_.install();
  DoclingWorker& worker = start();
  auto hanging = std::async(std::launch::async, [&] { return worker.run_job("/docs/hang"); });
  const json progress = json::parse(events_.wait_for(1));
  const pid_t hung_worker = progress.at("worker").get<pid_t>();
  const pid_t grandchild = progress.at("grandchild").get<pid_t>();
  EXPECT_NE(process_state(grandchild), '\0');

  const auto cancel_began = std::chrono::steady_clock::now();
  worker.cancel();
  EXPECT_LT(std::chrono::steady_clock::now() - cancel_began, 1s);
  EXPECT_EQ(text_of(hanging.get()), "Annulleret.");
  // The grandchild was ours only through the worker; whoever inherits it may not have reaped it yet.
  EXPECT_TRUE(eventually([&] {
    const char state = process_state(grandchild);
    return state == '\0' || state == 'Z';
  }));
  EXPECT_EQ(process_state(hung_worker), '\0');

  const std::string next = text_of(worker.run_job("/docs/pid"));
  EXPECT_NE(next, std::to_string(hung_worker));
  // The flag was used up by that cancel: a crash now is only a crash.
  EXPECT_EQ(text_of(worker.run_job("/docs/crash")), "Docling stoppede uventet.");
}

TEST_F(DoclingWorkerTest, ACancelWithoutAProcessMarksTheNextEndOfOutput) {
  root_.install();
  DoclingWorker& worker = start();
  worker.cancel();
  EXPECT_EQ(text_of(worker.run_job("/docs/ok")), "Tekst fra ok");
  EXPECT_EQ(text_of(worker.run_job("/docs/crash")), "Annulleret.");
  EXPECT_EQ(text_of(worker.run_job("/docs/crash")), "Docling stoppede uventet.");
}

TEST_F(DoclingWorkerTest, AWorkerThatQuitBetweenJobsFailsTheNextWriteAndIsReaped) {
  root_.install();
  DoclingWorker& worker = start();
  const pid_t quitter = std::stoi(text_of(worker.run_job("/docs/exit-after")));
  ASSERT_TRUE(eventually([&] { return process_state(quitter) == 'Z'; }));
  EXPECT_EQ(text_of(worker.run_job("/docs/ok")), "Docling-processen svarer ikke: Broken pipe");
  EXPECT_EQ(process_state(quitter), '\0');
  EXPECT_EQ(text_of(worker.run_job("/docs/ok")), "Tekst fra ok");
}

TEST_F(DoclingWorkerTest, TheTimeLimitCountsFromQueueingAndTheLateJobStillRuns) {
  root_.install();
  DoclingWorker& worker = start(2s);
  const auto queued = std::chrono::steady_clock::now();
  auto first = std::async(std::launch::async, [&] { return worker.run_job("/a/slow-1"); });
  // The first job is taken (its worker process runs) before the second is queued.
  ASSERT_TRUE(eventually([] { return !children_of(::getpid()).empty(); }));
  auto second = std::async(std::launch::async, [&] { return worker.run_job("/b/slow-1.5"); });
  EXPECT_EQ(text_of(first.get()), "slow-1");
  EXPECT_EQ(text_of(second.get()), "Docling svarede ikke inden for tidsgrænsen.");
  const auto waited = std::chrono::steady_clock::now() - queued;
  EXPECT_GE(waited, 2s);
  EXPECT_LT(waited, 2500ms);
  // Nobody waits for the second job any more, yet the worker runs it to its end.
  EXPECT_EQ(events_.wait_for(2), R"({"kind":"progress","message":"vågen"})");
}

TEST_F(DoclingWorkerTest, AMissingInterpreterStartsNothingUntilItIsInstalled) {
  DoclingWorker& worker = start();
  const std::string not_set_up = "Docling er ikke sat op endnu (mangler " + root_.interpreter().string() + ").";
  EXPECT_EQ(text_of(worker.run_job("/docs/ok")), not_set_up);
  EXPECT_TRUE(children_of(::getpid()).empty());

  // A link that leads nowhere, and a folder where the interpreter should be, are not an interpreter.
  std::filesystem::create_directories(root_.interpreter().parent_path());
  std::filesystem::create_symlink("/nonexistent/python3", root_.interpreter());
  EXPECT_EQ(text_of(worker.run_job("/docs/ok")), not_set_up);
  std::filesystem::remove(root_.interpreter());
  std::filesystem::create_directory(root_.interpreter());
  EXPECT_EQ(text_of(worker.run_job("/docs/ok")), not_set_up);
  std::filesystem::remove(root_.interpreter());

  root_.install();
  EXPECT_EQ(text_of(worker.run_job("/docs/ok")), "Tekst fra ok");
}

TEST_F(DoclingWorkerTest, AWorkerThatCannotRunIsAnsweredWithItsReason) {
  struct Case {
    const char* name;
    std::function<std::filesystem::path(const cairn::testing::FakeDoclingRoot&)> prepare;
    std::string answer;
  };
  const Case cases[] = {
      {"the root folder has no parent", [](const auto&) { return std::filesystem::path("/"); },
       "Kunne ikke finde projekt-roden."},
      {"no project folder at all", [](const auto&) { return std::filesystem::path(); },
       "Kunne ikke finde projekt-roden."},
      {"an interpreter that is not executable",
       [](const auto& root) {
         std::filesystem::create_directories(root.interpreter().parent_path());
         std::ofstream(root.interpreter()) << "not a program";
         std::filesystem::permissions(root.interpreter(), std::filesystem::perms::owner_read);
         return root.project_folder();
       },
       "Kunne ikke starte docling-worker: Permission denied"},
      {"no script",
       [](const auto& root) {
         root.install();
         std::filesystem::remove(root.worker_folder() / "main.py");
         return root.project_folder();
       },
       "Docling stoppede uventet."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    cairn::testing::FakeDoclingRoot root;
    DoclingWorker& worker = start_at(c.prepare(root));
    EXPECT_EQ(text_of(worker.run_job("/docs/ok")), c.answer);
    worker_.reset();
  }
}

TEST(DoclingWorker, AClosedQueueAndALostJobHaveTheirOwnTexts) {
  auto slot = std::make_shared<DoclingProcessSlot>();
  auto flag = std::make_shared<std::atomic<bool>>(false);

  auto closed = std::make_shared<DoclingJobChannel>();
  closed->close();
  EXPECT_EQ(DoclingWorker(closed, slot, WorkerThread::start("idle", [] {}).value(), flag, 10s)
                .run_job("/docs/ok")
                .error()
                .message,
            "Dokument-udtræk er ikke tilgængeligt.");

  // A job that is dropped without an answer (as closing the queue drops the jobs still in it): the
  // waiter learns at once instead of waiting out its time limit.
  auto open = std::make_shared<DoclingJobChannel>();
  auto dropping_worker = WorkerThread::start("dropping", [open] { open->receive(); });
  const auto began = std::chrono::steady_clock::now();
  const auto answer = DoclingWorker(open, slot, std::move(dropping_worker).value(), flag, 10s).run_job("/docs/ok");
  EXPECT_EQ(answer.error().message, "Docling svarede ikke inden for tidsgrænsen.");
  EXPECT_LT(std::chrono::steady_clock::now() - began, 5s);
}

}  // namespace
}  // namespace cairn::documents
