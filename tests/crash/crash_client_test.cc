// The crash-report client in this process: filtering, posting, refused endpoints, the bounded wait at
// its end; and the spool's files, read back as events, kept until removed, and left alone while their
// writer or another start holds them.

#include "crash/crash_client.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <thread>

#include "base/log.h"
#include "base/unique_fd.h"
#include "crash/crash_spool.h"
#include "support/loopback_http_server.h"
#include "support/temp_dir.h"

namespace cairn::crash {
namespace {

using cairn::testing::http_reply;
using cairn::testing::LoopbackHttpServer;
using cairn::testing::RecordedRequest;
using cairn::testing::ScriptedReply;

// Sets only the message and the release, which the posting test reads back from the body; the
// other fields keep their defaults.
CrashEvent message_event(std::string message) {
  CrashEvent event;
  event.message = std::move(message);
  event.release = "cairn-note@0.40.3";
  return event;
}

std::string port_of(const LoopbackHttpServer& server) { return std::to_string(server.port()); }

TEST(CrashClient, PostsWhatPassesTheFilterWithTheKeyTakenOutOfTheAddress) {
  // Declared outside the guard's scope, so the server is still there to answer while the guard
  // ends.
  LoopbackHttpServer server([](const RecordedRequest&) { return http_reply(200, "{}"); });
  {
    // The filter sees each event before it is sent: nullopt discards it, and a returned event goes
    // out as the filter left it. The key abc123 stands in the user part of the address and has to
    // leave it, so the request target is just /77.
    auto guard = start_crash_client({
        .endpoint = "http://abc123@127.0.0.1:" + port_of(server) + "/77",
        .before_send = [](CrashEvent event) -> std::optional<CrashEvent> {
          if (event.message == "drop") return std::nullopt;
          event.tags["filtered"] = "yes";
          return event;
        },
    });
    ASSERT_TRUE(guard.active());
    capture_crash_event(message_event("drop"));
    capture_crash_event(message_event("keep"));
    // Flushing here makes the request count below depend on the filter and not on how long the
    // guard's end waits for a send.
    EXPECT_TRUE(flush_crash_events(std::chrono::seconds(10)));
  }
  // The guard is gone, so this capture must have no effect. The single request expected below
  // rules out both this event and the one the filter dropped.
  capture_crash_event(message_event("after the end"));

  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].target, "/77");
  bool key_sent = false;
  for (const auto& [name, value] : requests[0].headers) key_sent |= name == "X-Crash-Report-Key" && value == "abc123";
  EXPECT_TRUE(key_sent);
  const json body = json::parse(requests[0].body);
  EXPECT_EQ(body["message"]["formatted"], "keep");
  EXPECT_EQ(body["tags"]["filtered"], "yes");
  EXPECT_EQ(body["release"], "cairn-note@0.40.3");
}

TEST(CrashClient, RefusedEndpointsAreLoggedAndSendNothing) {
  struct Case {
    const char* name;
    std::string endpoint;
    std::vector<std::string> log;
  };
  // An empty endpoint turns reporting off without a word, while a refused one gives one line with
  // the reason. The ftp address is a loopback one, so it can fail only for its scheme.
  const Case cases[] = {
      {"no endpoint", "", {}},
      {"plain http elsewhere",
       "http://key@example.com/1",
       {"[Cairn] crash reports are not sent: plain http is accepted only to a literal loopback address"}},
      {"another scheme",
       "ftp://127.0.0.1/1",
       {"[Cairn] crash reports are not sent: only https addresses are accepted"}},
      {"a query",
       "https://key@reports.example/1?x=1",
       {"[Cairn] crash reports are not sent: an address with a query or fragment is not accepted"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Has to exist before the client starts, since the refusal is logged by the start. A new
    // capture for each case keeps lines from carrying over.
    ScopedLogCapture log;
    auto guard = start_crash_client({.endpoint = c.endpoint});
    EXPECT_FALSE(guard.active());
    EXPECT_EQ(log.lines(), c.log);
  }
}

TEST(CrashClient, FailedSendsAreLogged) {
  LoopbackHttpServer server([](const RecordedRequest&) { return http_reply(500, "{}"); });
  // Declared before the guard and so destroyed after it, which lets it collect what is logged
  // while the guard ends.
  ScopedLogCapture log;
  {
    // There is no flush here: the test relies on the guard's end to wait until the send has been
    // answered and its failure logged.
    auto guard = start_crash_client({.endpoint = server.base_url() + "/1"});
    capture_crash_event(message_event("boom"));
  }
  EXPECT_EQ(log.lines(),
            std::vector<std::string>{"[Cairn] crash report not sent: the endpoint answered with status 500"});
}

TEST(CrashClient, ItsEndWaitsForAStalledSendOnlyUpToTheShutdownWait) {
  // The server answers with no bytes and keeps the connection open, so the send can end only at
  // its own time limit.
  LoopbackHttpServer server([](const RecordedRequest&) { return ScriptedReply{.bytes = "", .hold_open = true}; });
  ScopedLogCapture log;
  const auto started = std::chrono::steady_clock::now();
  {
    // The two limits lie far apart so that the elapsed time tells which one ended the wait.
    // Between 300 and 1500 ms means the guard stopped waiting while the send was still running.
    auto guard = start_crash_client({.endpoint = server.base_url() + "/1",
                                     .shutdown_wait = std::chrono::milliseconds(300),
                                     .send_time_limit = std::chrono::milliseconds(1500)});
    capture_crash_event(message_event("boom"));
  }
  const auto waited = std::chrono::steady_clock::now() - started;
  EXPECT_GE(waited, std::chrono::milliseconds(300));
  EXPECT_LT(waited, std::chrono::milliseconds(1500));
  // The sending thread, left to itself, gives up at its own time limit; the test waits for that so
  // that no thread is still talking when the process ends.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // The deadline keeps a log line that never comes from hanging the test; the comparison below
  // then fails instead.
  while (log.lines().empty() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(log.lines(), std::vector<std::string>{"[Cairn] crash report not sent: Timeout was reached"});
  // The line can be logged shortly before the sending thread has quite ended, so it gets a moment
  // to finish.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
}

// Each test gets a new fixture and with it a spool folder of its own, so no report left by one
// test reaches another.
class CrashSpool : public ::testing::Test {
 protected:
  // The temporary stream closes at the end of the statement and takes no lock, so the file looks
  // like one whose writer is done.
  void write(const std::string& name, const std::string& text) { std::ofstream(folder_ / name) << text; }

  cairn::testing::TempDir folder_;
};

// A signal report with one field per line. Frames are bare addresses; a module line gives start,
// end, build id or a dash for none, and path. Frame 0x55550000102a lies in the first module,
// 0x7f0000001500 in the second and 0x1000 in neither. The end line shows that the report was
// written to its end.
constexpr const char* kReport =
    "cairn-crash-report 2\n"
    "time 1700000000\n"
    "signal 11\n"
    "address 0x10\n"
    "thread worker\n"
    "frame 0x55550000102a\n"
    "frame 0x7f0000001500\n"
    "frame 0x1000\n"
    "release cairn-note@0.40.3\n"
    "environment beta\n"
    "server laptop\n"
    "contexts {\"os\":{\"name\":\"Linux\"}}\n"
    "module 0x555500000000 0x555500002000 0123456789abcdef0123456789abcdef01234567 /home/alice/bin/cairn-note\n"
    "module 0x7f0000000000 0x7f0000002000 - /usr/lib/x86_64-linux-gnu/libc.so.6\n"
    "end\n";

// Every report in the folder, with the fate given to all of them.
std::vector<CrashEvent> handle_all(const std::filesystem::path& folder, SpooledReportFate fate) {
  std::vector<CrashEvent> events;
  // The handler is called once per report, and the fate it returns decides whether that report's
  // file is removed. It fills a local vector by reference, which works because it runs before this
  // call returns.
  handle_spooled_crash_events(folder, [&](CrashEvent event) {
    events.push_back(std::move(event));
    return fate;
  });
  return events;
}

std::vector<std::string> names_in(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename());
  // Directory iteration has no fixed order, so the names are sorted before they are compared with
  // a list.
  std::sort(names.begin(), names.end());
  return names;
}

TEST_F(CrashSpool, AReportFileBecomesOneEventAndIsRemoved) {
  write("1700000000.000000000-1234.crash", kReport);
  const auto events = handle_all(folder_.path(), SpooledReportFate::kRemove);
  ASSERT_EQ(events.size(), 1u);
  const CrashEvent& event = events[0];
  EXPECT_EQ(event.timestamp_s, 1700000000);
  // The report carries no event id, so one is made when it is read, and only its length can be
  // checked.
  EXPECT_EQ(event.event_id.size(), 32u);
  EXPECT_EQ(event.release, "cairn-note@0.40.3");
  EXPECT_EQ(event.environment, "beta");
  EXPECT_EQ(event.server_name, "laptop");
  EXPECT_EQ(event.contexts, (json{{"os", {{"name", "Linux"}}}}));
  EXPECT_EQ(event.tags, (json{{"thread", "worker"}}));
  EXPECT_EQ(event.message, std::nullopt);
  ASSERT_EQ(event.exceptions.size(), 1u);
  const CrashException& exception = event.exceptions[0];
  EXPECT_EQ(exception.type, "SIGSEGV");
  // The value names the faulting address from the report and then the place of the first frame as
  // module plus offset: 0x55550000102a - 0x555500000000 = 0x102a.
  EXPECT_EQ(exception.value, "Segmentation fault at address 0x10 in /home/alice/bin/cairn-note+0x102a");
  EXPECT_EQ(exception.mechanism, "signal");
  ASSERT_EQ(exception.stack.size(), 3u);
  EXPECT_EQ(exception.stack[0].module, "/home/alice/bin/cairn-note");
  EXPECT_EQ(exception.stack[0].module_offset, 0x102au);
  EXPECT_EQ(exception.stack[0].module_base, 0x555500000000u);
  // The size is the module's end minus its start, 0x555500002000 - 0x555500000000.
  EXPECT_EQ(exception.stack[0].module_size, 0x2000u);
  EXPECT_EQ(exception.stack[0].build_id, "0123456789abcdef0123456789abcdef01234567");
  EXPECT_EQ(exception.stack[1].module, "/usr/lib/x86_64-linux-gnu/libc.so.6");
  EXPECT_EQ(exception.stack[1].module_offset, 0x1500u);
  EXPECT_EQ(exception.stack[1].build_id, "");
  // An address in no listed module keeps its frame, with the module left empty, so the stack does
  // not lose an entry.
  EXPECT_EQ(exception.stack[2].module, "");
  EXPECT_EQ(exception.stack[2].instruction_address, 0x1000u);
  EXPECT_TRUE(names_in(folder_.path()).empty());
}

TEST_F(CrashSpool, AReportStaysUntilRemovedAndIsPassedOverWhileAnotherStartHoldsIt) {
  write("1700000000.000000000-1234.crash", kReport);
  write("1700000001.000000000-1235.crash", kReport);
  // Both reports are handed over, but with kKeep their files stay and can be handed over again by
  // a later call.
  EXPECT_EQ(handle_all(folder_.path(), SpooledReportFate::kKeep).size(), 2u);
  EXPECT_EQ(names_in(folder_.path()),
            (std::vector<std::string>{"1700000000.000000000-1234.crash", "1700000001.000000000-1235.crash"}));

  // Another start is sending the older one.
  const UniqueFd held(::open((folder_ / "1700000000.000000000-1234.crash").c_str(), O_RDONLY | O_CLOEXEC));
  // A flock lock belongs to the open file description, so this one conflicts with a lock taken
  // through another open of the same file even within one process. That lets the test play two
  // starts; an fcntl record lock would not conflict here.
  ASSERT_EQ(::flock(held.get(), LOCK_EX | LOCK_NB), 0);
  EXPECT_EQ(handle_all(folder_.path(), SpooledReportFate::kRemove).size(), 1u);
  EXPECT_EQ(names_in(folder_.path()), std::vector<std::string>{"1700000000.000000000-1234.crash"});
}

TEST_F(CrashSpool, HalfWrittenFilesAreDroppedAndOtherFilesLeft) {
  const std::string report(kReport);
  // The last four characters are the word end and its newline, so every field is present and only
  // the closing line is missing.
  write("1.crash", report.substr(0, report.size() - 4));  // cut before "end"
  const auto signal_at = report.find("signal ");
  // Joins the text before the signal line to the text after its newline. The end line stays, so
  // this file is refused for the missing field alone.
  write("2.crash", report.substr(0, signal_at) + report.substr(report.find('\n', signal_at) + 1));  // no signal
  write("3.crash", "");  // made, never written
  write("4.crash.tmp", report);
  ScopedLogCapture log;
  EXPECT_TRUE(handle_all(folder_.path(), SpooledReportFate::kRemove).empty());
  // The lines are expected in the order of the file names, so the spool has to go through them
  // sorted. The .tmp file holds a whole report but is neither read nor mentioned, because its name
  // is not one the spool takes.
  EXPECT_EQ(log.lines(), (std::vector<std::string>{
                             "[Cairn] crash report dropped, its spool file was incomplete: 1.crash",
                             "[Cairn] crash report dropped, its spool file was incomplete: 2.crash",
                             "[Cairn] crash report dropped, its spool file was incomplete: 3.crash",
                         }));
  EXPECT_EQ(names_in(folder_.path()), std::vector<std::string>{"4.crash.tmp"});
}

// A lock on the part means that its writer is still at it, however old the file is. An unlocked
// part with text in it has lost its writer. An unlocked empty part could be either, since a writer
// makes the file before it locks it, so there the age decides.
TEST_F(CrashSpool, APartIsLeftWhileItsWriterMayBeAtItAndTakenOnceItsWriterIsGone) {
  const std::string report(kReport);
  const std::string cut = report.substr(0, report.size() - 4);
  // kGone only means that nobody holds the lock. It also serves for a writer that has not locked
  // its file yet, because both look the same from outside.
  enum class Writer { kHoldsTheLock, kGone };
  enum class Age { kNew, kMinutes };
  struct Case {
    const char* name;
    std::string text;
    Writer writer;
    Age age;
    // How many events the handler gets, and whether the part is still there afterwards. A complete
    // report is handed over even though it never got its final name.
    std::size_t handed;
    bool left;
  };
  const Case cases[] = {
      {"being written", cut, Writer::kHoldsTheLock, Age::kNew, 0, true},
      {"being written for long", cut, Writer::kHoldsTheLock, Age::kMinutes, 0, true},
      {"made, its writer about to lock it", "", Writer::kGone, Age::kNew, 0, true},
      {"its writer died before locking it", "", Writer::kGone, Age::kMinutes, 0, false},
      {"its writer died while writing", cut, Writer::kGone, Age::kNew, 0, false},
      {"its writer died before naming it", report, Writer::kGone, Age::kNew, 1, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const cairn::testing::TempDir folder;
    const auto part = folder / "1700000000.000000000-1234.crash.part";
    std::ofstream(part) << c.text;
    if (c.age == Age::kMinutes) {
      // Set after the text is written, since writing would bring the time back to now.
      std::filesystem::last_write_time(part, std::filesystem::file_time_type::clock::now() - std::chrono::minutes(5));
    }
    // Opened in every case but locked only in some, so an open descriptor without a lock must not
    // pass for a writer.
    const UniqueFd writer(::open(part.c_str(), O_RDONLY | O_CLOEXEC));
    if (c.writer == Writer::kHoldsTheLock) {
      ASSERT_EQ(::flock(writer.get(), LOCK_EX | LOCK_NB), 0);
    }
    ScopedLogCapture log;
    EXPECT_EQ(handle_all(folder.path(), SpooledReportFate::kRemove).size(), c.handed);
    EXPECT_EQ(std::filesystem::exists(part), c.left);
    // A part that is gone without having been handed over was dropped, and that is the one outcome
    // that has to be logged.
    const bool dropped = !c.left && c.handed == 0;
    EXPECT_EQ(log.lines(), dropped ? std::vector<std::string>{"[Cairn] crash report dropped, its spool file was "
                                                              "incomplete: 1700000000.000000000-1234.crash.part"}
                                   : std::vector<std::string>{});
  }
}

TEST_F(CrashSpool, AnExceptionsReportGivesBackItsEventAndIsHeldUntilItsWriterLetsGo) {
  CrashEvent event{.event_id = "0123456789abcdef0123456789abcdef",
                   .timestamp_s = 1700000000,
                   .server_name = "laptop",
                   .contexts = {{"os", {{"name", "Linux"}}}},
                   .release = "cairn-note@0.40.3",
                   .environment = "beta"};
  event.tags["thread"] = "worker";
  // The line break in the value, the second frame without function or build id and the third with
  // only an address must all come through the file unchanged.
  event.exceptions.push_back({.type = "std::runtime_error",
                              .value = "could not open\n/home/alice/notes",
                              .mechanism = "terminate",
                              .stack = {{.instruction_address = 0x55550000102a,
                                         .module = "/home/alice/bin/cairn-note",
                                         .module_offset = 0x102a,
                                         .function = "cairn::app::run_app(int, char**)",
                                         .module_base = 0x555500000000,
                                         .module_size = 0x2000,
                                         .build_id = "0123456789abcdef0123456789abcdef01234567"},
                                        {.instruction_address = 0x7f0000001500,
                                         .module = "/usr/lib/x86_64-linux-gnu/libc.so.6",
                                         .module_offset = 0x1500,
                                         .module_base = 0x7f0000000000,
                                         .module_size = 0x2000},
                                        {.instruction_address = 0x1000}}});
  // The result keeps the spool file held and knows its path. It has to stay alive for as long as
  // other starts are to pass the file over.
  auto held = spool_crash_event(folder_.path(), event);
  ASSERT_TRUE(held.has_value()) << held.error().message;
  struct stat status {};
  ASSERT_EQ(::stat(held->path.c_str(), &status), 0);
  // Only the owner may read the file, which holds paths and error texts.
  EXPECT_EQ(status.st_mode & 0777, 0600u);
  EXPECT_TRUE(held->path.filename().string().ends_with(".crash")) << held->path;

  // Another start passes it over while its writer sends it.
  EXPECT_TRUE(handle_all(folder_.path(), SpooledReportFate::kRemove).empty());
  std::vector<CrashEvent> events;
  // The held report is moved in, so the hold ends with this call. If it did not, the last pass
  // below would skip the file and find nothing.
  handle_held_report(std::move(held).value(), [&](CrashEvent spooled) {
    events.push_back(std::move(spooled));
    return SpooledReportFate::kKeep;
  });
  ASSERT_EQ(events.size(), 1u);
  // Comparing the bodies covers what would be sent, without asking for an equality operator on the
  // event.
  EXPECT_EQ(crash_event_body(events[0]), crash_event_body(event));
  // Not sent, so it stays for the next start, which may take it now.
  EXPECT_EQ(handle_all(folder_.path(), SpooledReportFate::kRemove).size(), 1u);
  EXPECT_TRUE(names_in(folder_.path()).empty());
}

}  // namespace
}  // namespace cairn::crash
