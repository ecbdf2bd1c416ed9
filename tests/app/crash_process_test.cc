// Real crashes of a child process reaching a loopback crash-report endpoint: an exception that leaves a
// worker thread is spooled and sent as it happens, or at the next start when it cannot be; a SIGSEGV is
// spooled and sent when the program next starts, also by a start with the same pid. A report stays
// spooled until the endpoint took it. Frames name the program file and the system libraries with their
// build ids.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>

#include "base/json_read.h"
#include "platform/child_process.h"
#include "support/elf_build_id.h"
#include "support/file_text.h"
#include "support/loopback_http_server.h"
#include "support/run_program.h"
#include "support/temp_dir.h"

extern char** environ;

namespace cairn::app {
namespace {

constexpr std::string_view kKey = "0123456789abcdef0123456789abcdef";
constexpr std::string_view kProject = "4242424242424242";
constexpr const char* kUnshare = "/usr/bin/unshare";

class CrashingProgram : public ::testing::Test {
 protected:
  cairn::testing::ProgramRun run(const std::filesystem::path& program, const std::string& mode) {
    return run_against(server_.base_url(), program, mode);
  }

  // `base_url` is "http://127.0.0.1:<port>"; the key and the project are put in.
  cairn::testing::ProgramRun run_against(const std::string& base_url, const std::filesystem::path& program,
                                         const std::string& mode) {
    return cairn::testing::run_program({program.string(), endpoint(base_url), mode}, "", environment());
  }

  // The program as the first process of a fresh pid namespace, where every start has pid 1.
  cairn::testing::ProgramRun run_in_pid_namespace(const std::string& mode) {
    return cairn::testing::run_program(
        {kUnshare, "--pid", "--fork", CAIRN_CRASH_PROGRAM, endpoint(server_.base_url()), mode}, "", environment());
  }

  static bool pid_namespaces_allowed() {
    return std::filesystem::exists(kUnshare) &&
           cairn::testing::run_program({kUnshare, "--pid", "--fork", "/usr/bin/true"}, "").exit_code == 0;
  }

  static std::string endpoint(const std::string& base_url) {
    constexpr std::string_view kScheme = "http://";
    return std::string(kScheme) + std::string(kKey) + "@" + base_url.substr(kScheme.size()) + "/" +
           std::string(kProject);
  }

  cairn::testing::EnvironmentChanges environment() const {
    return {{"XDG_DATA_HOME", (home_ / "data").string()},
            {"XDG_CONFIG_HOME", (home_ / "config").string()},
            // The sanitizer's own SIGSEGV handler would take the fault first.
            {"ASAN_OPTIONS", "handle_segv=0"}};
  }

  // Ours with environment() applied, for a program started as a ChildProcess.
  std::vector<std::string> child_environment() const {
    std::vector<std::string> variables;
    for (const auto& [name, value] : environment()) variables.push_back(name + "=" + *value);
    for (char** entry = environ; *entry != nullptr; ++entry) {
      const std::string_view variable(*entry);
      const bool replaced = std::any_of(variables.begin(), variables.end(), [&](const std::string& ours) {
        return variable.starts_with(ours.substr(0, ours.find('=') + 1));
      });
      if (!replaced) variables.emplace_back(variable);
    }
    return variables;
  }

  std::filesystem::path spool_folder() const { return home_ / "data" / "zur.izavuredo.ravivev" / "crash-spool"; }

  // The program, copied to a path under a user's home folder.
  std::filesystem::path program_in_home() {
    const auto copy = home_ / "home" / "alice" / "bin" / "crash_program";
    std::filesystem::create_directories(copy.parent_path());
    std::filesystem::copy_file(CAIRN_CRASH_PROGRAM, copy);
    return copy;
  }

  // Reports of an offline machine, written long ago, oldest first by name.
  std::vector<std::filesystem::path> write_old_reports(int count) const {
    std::filesystem::create_directories(spool_folder());
    std::vector<std::filesystem::path> reports;
    for (int index = 0; index < count; ++index) {
      reports.push_back(spool_folder() / ("160000000" + std::to_string(index) + ".000000000-4242.crash"));
      std::ofstream(reports.back()) << "cairn-crash-report 2\n";
    }
    return reports;
  }

  std::vector<std::filesystem::path> spooled() const {
    std::vector<std::filesystem::path> files;
    const auto folder = spool_folder();
    if (!std::filesystem::exists(folder)) return files;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    return files;
  }

  cairn::testing::TempDir home_;
  cairn::testing::LoopbackHttpServer server_{
      [](const cairn::testing::RecordedRequest&) { return cairn::testing::http_reply(200, R"({"id":"x"})"); }};
};

std::string header(const cairn::testing::RecordedRequest& request, std::string_view name) {
  for (const auto& [key, value] : request.headers) {
    if (key == name) return value;
  }
  return "(none)";
}

// What every report carries, whatever crashed.
void expect_common_fields(const cairn::testing::RecordedRequest& request, const json& body) {
  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(request.target, "/" + std::string(kProject));
  EXPECT_EQ(header(request, "X-Crash-Report-Key"), kKey);
  EXPECT_EQ(body["release"], "cairn-note@0.40.3");
  EXPECT_EQ(body["environment"], "beta");
  EXPECT_EQ(body["level"], "fatal");
  EXPECT_EQ(body["event_id"].get<std::string>().size(), 32u);
  EXPECT_FALSE(body.contains("server_name"));
  EXPECT_FALSE(body.contains("user"));
  EXPECT_EQ(body["contexts"]["os"]["name"], "Linux");
  EXPECT_TRUE(body["contexts"]["device"].contains("arch"));
  EXPECT_EQ(body["contexts"]["runtime"]["name"], "glibc");
  EXPECT_EQ(request.body.find("alice"), std::string::npos) << request.body;
}

bool has_frame_in(const json& frames, std::string_view module) {
  for (const auto& frame : frames) {
    if (frame.value("package", "") == module) return true;
  }
  return false;
}

// Every module the frames ran in is listed with the build id of its file; `program_file` is where the
// program's file really is when the report names it with the user name taken out.
void expect_build_ids(const json& body, const std::filesystem::path& program_file) {
  ASSERT_TRUE(body.contains("debug_meta")) << body.dump();
  const std::string program_name = program_file.filename().string();
  bool program = false;
  bool library = false;
  for (const json& image : body["debug_meta"]["images"]) {
    const std::string file = image["code_file"];
    SCOPED_TRACE(file);
    const bool is_program = file.ends_with("/" + program_name);
    program |= is_program;
    library |= file.find("/libc.so") != std::string::npos;
    EXPECT_EQ(image["code_id"],
              cairn::testing::readelf_build_id(is_program ? program_file : std::filesystem::path(file)));
  }
  EXPECT_TRUE(program) << body["debug_meta"].dump();
  EXPECT_TRUE(library) << body["debug_meta"].dump();
}

// The report of the exception that the program's "throw" lets leave a worker thread.
void expect_thrown_report(const cairn::testing::RecordedRequest& request) {
  const json body = json::parse(request.body);
  expect_common_fields(request, body);
  ASSERT_EQ(body["exception"]["values"].size(), 1u);
  const json& exception = body["exception"]["values"][0];
  EXPECT_EQ(exception["type"], "std::runtime_error");
  EXPECT_EQ(exception["value"], "could not open /home/~/notes/plan.md");
  EXPECT_EQ(exception["mechanism"]["type"], "terminate");
  // Nothing was unwound: the stack reaches into the function that threw.
  const auto program = std::filesystem::canonical(CAIRN_CRASH_PROGRAM);
  EXPECT_TRUE(has_frame_in(exception["stacktrace"]["frames"], program.string())) << exception.dump();
  expect_build_ids(body, program);
  EXPECT_EQ(body["tags"]["thread"], "crash-worker");
}

TEST_F(CrashingProgram, AnExceptionLeavingAWorkerThreadIsSentOnceWithoutTheUserName) {
  const auto run = this->run(CAIRN_CRASH_PROGRAM, "throw");
  EXPECT_EQ(run.exit_code, -1) << run.err;
  // The usual last words are still written after the report.
  EXPECT_NE(run.err.find("terminate called after throwing an instance of 'std::runtime_error'"), std::string::npos)
      << run.err;

  const auto requests = server_.requests();
  ASSERT_EQ(requests.size(), 1u);
  expect_thrown_report(requests[0]);
  EXPECT_TRUE(spooled().empty());
}

TEST_F(CrashingProgram, ASegmentationFaultIsSpooledAndSentAtTheNextStart) {
  const auto program = program_in_home();
  const auto crashed = run(program, "segv");
  EXPECT_EQ(crashed.exit_code, -1) << crashed.err;
  EXPECT_TRUE(server_.requests().empty());
  ASSERT_EQ(spooled().size(), 1u);
  EXPECT_EQ(spooled()[0].extension(), ".crash");

  const auto next = run(program, "start");
  EXPECT_EQ(next.exit_code, 0) << next.err;
  const auto requests = server_.requests();
  ASSERT_EQ(requests.size(), 1u);
  const json body = json::parse(requests[0].body);
  expect_common_fields(requests[0], body);
  const json& exception = body["exception"]["values"][0];
  EXPECT_EQ(exception["type"], "SIGSEGV");
  EXPECT_EQ(exception["mechanism"]["type"], "signal");
  const std::string value = exception["value"];
  EXPECT_TRUE(std::regex_match(value, std::regex("Segmentation fault at address 0x[0-9a-f]+ in /.*/home/~/bin/"
                                                 "crash_program\\+0x[0-9a-f]+")))
      << value;
  // The innermost call, listed last, is the faulting write in the program.
  const json& frames = exception["stacktrace"]["frames"];
  ASSERT_FALSE(frames.empty());
  const std::string package = frames.back().value("package", "");
  EXPECT_TRUE(std::regex_match(package, std::regex("/.*/home/~/bin/crash_program"))) << package;
  expect_build_ids(body, program);
  EXPECT_EQ(body["tags"]["thread"], "crash-worker");
  EXPECT_TRUE(spooled().empty());
}

TEST_F(CrashingProgram, ASpooledReportStaysUntilTheEndpointTookIt) {
  ASSERT_EQ(run(CAIRN_CRASH_PROGRAM, "segv").exit_code, -1);
  const auto report = spooled();
  ASSERT_EQ(report.size(), 1u);

  const auto offline = run_against(cairn::testing::LoopbackHttpServer::closed_port_url(), CAIRN_CRASH_PROGRAM, "start");
  EXPECT_EQ(offline.exit_code, 0) << offline.err;
  EXPECT_NE(offline.err.find("crash report not sent: Couldn't connect to server"), std::string::npos) << offline.err;
  EXPECT_EQ(spooled(), report);

  cairn::testing::LoopbackHttpServer refusing(
      [](const cairn::testing::RecordedRequest&) { return cairn::testing::http_reply(503, "{}"); });
  EXPECT_EQ(run_against(refusing.base_url(), CAIRN_CRASH_PROGRAM, "start").exit_code, 0);
  EXPECT_EQ(refusing.requests().size(), 1u);
  EXPECT_EQ(spooled(), report);

  EXPECT_EQ(run(CAIRN_CRASH_PROGRAM, "start").exit_code, 0);
  ASSERT_EQ(server_.requests().size(), 1u);
  const json body = json::parse(server_.requests()[0].body);
  EXPECT_EQ(body["exception"]["values"][0]["type"], "SIGSEGV");
  // Sent again, it is the same event to the endpoint.
  EXPECT_EQ(body["event_id"], json::parse(refusing.requests()[0].body)["event_id"]);
  EXPECT_TRUE(spooled().empty());
  EXPECT_EQ(run(CAIRN_CRASH_PROGRAM, "start").exit_code, 0);
  EXPECT_EQ(server_.requests().size(), 1u);
}

TEST_F(CrashingProgram, AnExceptionThatCannotBeSentAtOnceIsSentByTheNextStart) {
  const auto crashed = run_against(cairn::testing::LoopbackHttpServer::closed_port_url(), CAIRN_CRASH_PROGRAM, "throw");
  EXPECT_EQ(crashed.exit_code, -1) << crashed.err;
  EXPECT_NE(crashed.err.find("crash report not sent: Couldn't connect to server"), std::string::npos) << crashed.err;
  // One report: the abort that ends the process adds none.
  ASSERT_EQ(spooled().size(), 1u);

  EXPECT_EQ(run(CAIRN_CRASH_PROGRAM, "start").exit_code, 0);
  const auto requests = server_.requests();
  ASSERT_EQ(requests.size(), 1u);
  expect_thrown_report(requests[0]);
  EXPECT_TRUE(spooled().empty());
}

TEST_F(CrashingProgram, ACrashIsSentByALaterStartWithTheSamePid) {
  if (!pid_namespaces_allowed()) GTEST_SKIP() << "no right to make a pid namespace here";
  EXPECT_EQ(run_in_pid_namespace("segv").exit_code, -1);
  const auto report = spooled();
  ASSERT_EQ(report.size(), 1u);
  ASSERT_TRUE(report[0].filename().string().ends_with("-1.crash")) << report[0];

  const auto next = run_in_pid_namespace("start");
  EXPECT_EQ(next.exit_code, 0) << next.err;
  const auto requests = server_.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(json::parse(requests[0].body)["exception"]["values"][0]["type"], "SIGSEGV");
  EXPECT_TRUE(spooled().empty());
}

TEST_F(CrashingProgram, ALinkInTheSpoolTakesNoPlaceAndGoesWithoutItsTarget) {
  // Nine old reports, and after them, named as a report, a link to a file of the user's.
  const auto old_reports = write_old_reports(9);
  const auto target = home_ / "plan.md";
  std::ofstream(target) << "my plan";
  const auto link = spool_folder() / "1600000009.000000000-4242.crash";
  std::filesystem::create_symlink(target, link);

  ASSERT_EQ(run(CAIRN_CRASH_PROGRAM, "segv").exit_code, -1);
  const auto crashed = spooled();
  ASSERT_EQ(crashed.size(), 11u);
  EXPECT_TRUE(std::equal(old_reports.begin(), old_reports.end(), crashed.begin()));

  const auto next = run(CAIRN_CRASH_PROGRAM, "start");
  EXPECT_EQ(next.exit_code, 0) << next.err;
  EXPECT_NE(next.err.find("crash spool entry removed, it was not a regular file: 1600000009.000000000-4242.crash"),
            std::string::npos)
      << next.err;
  EXPECT_EQ(server_.requests().size(), 1u);
  EXPECT_TRUE(spooled().empty());
  EXPECT_EQ(cairn::testing::read_file(target), "my plan");
}

TEST_F(CrashingProgram, TheSpoolKeepsTheTenNewestReports) {
  const auto old_reports = write_old_reports(10);
  ASSERT_EQ(run(CAIRN_CRASH_PROGRAM, "segv").exit_code, -1);
  const auto left = spooled();
  ASSERT_EQ(left.size(), 10u);
  // The oldest made room for the new one, which sorts last.
  EXPECT_TRUE(std::equal(old_reports.begin() + 1, old_reports.end(), left.begin()));
  EXPECT_TRUE(std::filesystem::file_size(left.back()) > 0);
}

TEST_F(CrashingProgram, ASignalSentByAnotherProcessHasNoFaultAddress) {
  auto child = platform::ChildProcess::start(
      {.argv = {CAIRN_CRASH_PROGRAM, endpoint(server_.base_url()), "wait"}, .environment = child_environment()});
  ASSERT_TRUE(child.has_value()) << child.error().message;
  auto output = child->take_stdout();
  ASSERT_EQ(output->read_line().value(), "ready\n");
  ASSERT_EQ(::kill(child->pid(), SIGSEGV), 0);
  const int status = child->wait();
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGSEGV) << status;

  EXPECT_EQ(run(CAIRN_CRASH_PROGRAM, "start").exit_code, 0);
  const auto requests = server_.requests();
  ASSERT_EQ(requests.size(), 1u);
  const json exception = json::parse(requests[0].body)["exception"]["values"][0];
  EXPECT_EQ(exception["type"], "SIGSEGV");
  const std::string value = exception["value"];
  EXPECT_TRUE(std::regex_match(value, std::regex("Segmentation fault in /.+\\+0x[0-9a-f]+"))) << value;
}

TEST_F(CrashingProgram, NothingIsSentWhileReportsAreOff) {
  std::filesystem::create_directories(home_ / "config" / "zur.izavuredo.ravivev");
  std::ofstream(home_ / "config" / "zur.izavuredo.ravivev" / "crash-reports-off").flush();

  EXPECT_EQ(run(CAIRN_CRASH_PROGRAM, "throw").exit_code, -1);
  EXPECT_EQ(run(CAIRN_CRASH_PROGRAM, "segv").exit_code, -1);
  EXPECT_EQ(spooled().size(), 1u);
  EXPECT_EQ(run(CAIRN_CRASH_PROGRAM, "start").exit_code, 0);
  EXPECT_TRUE(server_.requests().empty());
  // The spooled report was dropped, not kept for a later start.
  EXPECT_TRUE(spooled().empty());
}

}  // namespace
}  // namespace cairn::app
