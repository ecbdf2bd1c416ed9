// A maintainer's first look at a running program: gdb attaches to it and names our functions and
// threads. The program runs headless with the sentence encoder loaded (a tiny model in its cache, no
// network), so the encoder's own threads are waiting in our code when gdb stops them.

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <map>
#include <nlohmann/json.hpp>
#include <regex>
#include <string>

#include "encoder/meaning_model.h"
#include "platform/child_process.h"
#include "support/loopback_http_server.h"
#include "support/run_program.h"
#include "support/temp_dir.h"

namespace cairn::encoder {
namespace {

using nlohmann::json;

constexpr const char* kGdb = "/usr/bin/gdb";
// gdb must have stopped, printed every thread's stack and detached within this.
constexpr std::chrono::seconds kGdbLimit{30};

// The next line of `output` parsed, or a failure once the program has ended without one.
json next_answer(platform::LineReader& output) {
  auto line = output.read_line();
  if (!line.has_value() || line->empty()) {
    ADD_FAILURE() << "the program ended without answering";
    return json();
  }
  return json::parse(*line);
}

// How many threads carry each name, from gdb's thread headers: `Thread 2 (Thread 0x… (LWP 12) "name")`.
std::map<std::string, int> thread_names(const std::string& stacks) {
  static const std::regex kHeader(R"re(\(LWP [0-9]+\) "([^"]*)"\))re");
  std::map<std::string, int> names;
  for (auto match = std::sregex_iterator(stacks.begin(), stacks.end(), kHeader); match != std::sregex_iterator();
       ++match) {
    ++names[(*match)[1].str()];
  }
  return names;
}

TEST(GdbAttach, NamesTheEncoderInTheStacksOfARunningProgram) {
  if (!std::filesystem::exists(kGdb)) GTEST_SKIP() << kGdb << " is not installed";
  cairn::testing::TempDir home;
  ASSERT_NO_FATAL_FAILURE(
      testing::write_meaning_model(home / "data" / "zur.izavuredo.ravivev" / "semantic-model-cache" /
                                   "paraphrase-multilingual-MiniLM-L12-v2" / "main"));
  auto program = platform::ChildProcess::start(
      {.argv = {CAIRN_NOTE_BINARY, "--headless"},
       .environment = cairn::testing::merged_environment(
           {{"XDG_DATA_HOME", (home / "data").string()},
            {"XDG_CONFIG_HOME", (home / "config").string()},
            {"CAIRN_MODEL_HUB_BASE_URL", cairn::testing::LoopbackHttpServer::closed_port_url() + "/resolve/main/"}})});
  ASSERT_TRUE(program.has_value()) << program.error().message;
  auto input = program->take_stdin();
  auto output = program->take_stdout();

  // The search waits for the indexing before it, which loads the encoder; once it has answered, the
  // status tells whether the model is in place.
  ASSERT_TRUE(input->write_all(
      R"({"id":1,"cmd":"queue_note_indexing","args":{"noteId":"n-car","title":"Garage","content":"automobile repair","updatedAt":1}})"
      "\n"
      R"({"id":2,"cmd":"hybrid_search","args":{"query":"car"}})"
      "\n"));
  for (int answered = 0; answered < 2; ++answered) ASSERT_TRUE(next_answer(*output).contains("ok"));
  ASSERT_TRUE(input->write_all(R"({"id":3,"cmd":"semantic_status","args":{}})"
                               "\n"));
  const json status = next_answer(*output);
  ASSERT_EQ(status["ok"]["state"], "ready") << status;

  auto gdb = platform::ChildProcess::start({.argv = {kGdb, "-nx", "-batch", "-iex", "set debuginfod enabled off", "-p",
                                                     std::to_string(program->pid()), "-ex", "thread apply all bt"},
                                            .environment = std::nullopt});
  ASSERT_TRUE(gdb.has_value()) << gdb.error().message;
  auto gdb_output = gdb->take_stdout();
  auto printed = std::async(std::launch::async, [&gdb_output] {
    std::string text;
    for (auto line = gdb_output->read_line(); line.has_value() && !line->empty(); line = gdb_output->read_line()) {
      text += *line;
    }
    return text;
  });
  const bool in_time = printed.wait_for(kGdbLimit) == std::future_status::ready;
  // A gdb that hangs is stopped here, which also ends its output and so the reading.
  gdb->kill_group_and_reap();
  ASSERT_TRUE(in_time) << "gdb did not finish within " << kGdbLimit.count() << " s";
  const std::string stacks = printed.get();
  EXPECT_NE(stacks.find("cairn::ForkJoinPool::work"), std::string::npos) << stacks;
  // Each thread by what it is, and the encoder's helpers each by a number of its own; only the main
  // thread keeps the program's name.
  std::map<std::string, int> names = thread_names(stacks);
  int encoder_helpers = 0;
  for (const auto& [name, threads] : names) {
    if (!name.starts_with("cairn-encode-")) continue;
    ++encoder_helpers;
    EXPECT_EQ(threads, 1) << name;
  }
  EXPECT_GE(encoder_helpers, 1) << stacks;
  EXPECT_EQ(names["cairn-encode-1"], 1) << stacks;
  EXPECT_EQ(names["cairn-index"], 1) << stacks;
  EXPECT_EQ(names["cairn-docling"], 1) << stacks;
  EXPECT_EQ(names["cairn-note"], 1) << stacks;

  // gdb has let go: the program still answers and ends at the end of its input.
  ASSERT_TRUE(input->write_all(R"({"id":4,"cmd":"semantic_status","args":{}})"
                               "\n"));
  EXPECT_EQ(next_answer(*output)["id"], 4);
  input.reset();
  const int ended = program->wait();
  EXPECT_TRUE(WIFEXITED(ended) && WEXITSTATUS(ended) == 0) << ended;
}

}  // namespace
}  // namespace cairn::encoder
