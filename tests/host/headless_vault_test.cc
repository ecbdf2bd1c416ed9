// Backups and drawings through the real program, and snapshots that survive the program being killed.

#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "base/json_read.h"
#include "headless_program.h"
#include "platform/child_process.h"

namespace cairn::host {
namespace {

TEST_F(HeadlessProgram, BackupsAreWrittenReadBackAndScrubbed) {
  const auto run = serve(
      R"({"id":1,"cmd":"backup_write","args":{"json":"{\"notes\":[{\"id\":\"n1\",\"description\":\"hemmelig\"}]}"}})"
      "\n"
      R"({"id":2,"cmd":"backup_latest","args":{}})"
      "\n"
      R"({"id":3,"cmd":"backup_scrub","args":{"noteIds":["n1"]}})"
      "\n"
      R"({"id":4,"cmd":"backup_latest","args":{"vault":null}})"
      "\n"
      R"({"id":5,"cmd":"backup_latest","args":{"vault":"Default"}})"
      "\n");
  const auto answers = lines(run.out);
  ASSERT_EQ(answers.size(), 5u) << run.out;
  EXPECT_EQ(answers[0], R"({"id":1,"ok":true})");
  EXPECT_EQ(answers[1], R"({"id":2,"ok":"{\"notes\":[{\"id\":\"n1\",\"description\":\"hemmelig\"}]}"})");
  EXPECT_EQ(answers[2], R"({"id":3,"ok":1})");
  EXPECT_EQ(answers[3].find("hemmelig"), std::string::npos) << answers[3];
  EXPECT_EQ(answers[4], R"({"id":5,"err":"Ugyldig vault."})");
}

TEST_F(HeadlessProgram, AWrittenDrawingTellsThePage) {
  const auto run =
      serve(R"({"id":1,"cmd":"canvas_file_write","args":{"store":"drawings","noteId":"n1","json":"{}","from":"main"}})"
            "\n");
  EXPECT_EQ(lines(run.out), (std::vector<std::string>{
                                R"({"event":"canvas-file-saved","payload":{"noteId":"n1","json":"{}","from":"main"}})",
                                R"({"id":1,"ok":null})",
                            }));
}

TEST_F(HeadlessProgram, KillingTheProgramNeverLeavesAHalfWrittenSnapshot) {
  ::signal(SIGPIPE, SIG_IGN);  // the writer learns of the kill from a failed write
  const auto backups = home_ / "data" / "zur.izavuredo.ravivev" / "backups";
  std::vector<std::string> environment = {"XDG_DATA_HOME=" + (home_ / "data").string(),
                                          "XDG_CONFIG_HOME=" + (home_ / "config").string(),
                                          "HOME=" + home_.path().string()};
  std::size_t snapshots_seen = 0;
  for (int round = 0; round < 8; ++round) {
    SCOPED_TRACE(round);
    auto program =
        platform::ChildProcess::start({.argv = {CAIRN_NOTE_BINARY, "--headless"}, .environment = environment});
    ASSERT_TRUE(program.has_value()) << program.error().message;
    auto input = program->take_stdin();
    auto output = program->take_stdout();
    const std::string body(512 << 10, static_cast<char>('a' + round % 26));  // 512 KiB snapshots
    std::thread writer([&input, &body] {
      for (int write = 0; write < 40; ++write) {
        const std::string line = R"({"id":1,"cmd":"backup_write","args":{"json":"{\"n\":)" + std::to_string(write) +
                                 R"(,\"b\":\")" + body + R"(\"}"}})" + "\n";
        if (!input->write_all(line).has_value()) break;  // the program is gone
      }
    });
    // The kill comes after a different number of written snapshots each round, while later ones are
    // being written: at least one snapshot exists by then.
    const int answered_before_kill = 1 + (round * 3) % 10;
    for (int answered = 0; answered < answered_before_kill; ++answered) {
      const auto answer = output->read_line();
      if (!answer.has_value() || answer->empty()) {
        ADD_FAILURE() << "the program ended after " << answered << " answers";
        break;
      }
      EXPECT_EQ(*answer, R"({"id":1,"ok":true})"
                         "\n");
    }
    program->kill_group_and_reap();
    writer.join();
    // Every snapshot under its final name is whole: valid JSON with the whole body.
    ASSERT_TRUE(std::filesystem::exists(backups));
    for (const auto& entry : std::filesystem::directory_iterator(backups)) {
      const std::string name = entry.path().filename().string();
      if (!entry.is_regular_file() || !name.ends_with(".json")) continue;  // a temporary file, cut short
      std::ifstream file(entry.path(), std::ios::binary);
      std::stringstream text;
      text << file.rdbuf();
      const json snapshot = json::parse(text.str(), nullptr, false);
      ASSERT_FALSE(snapshot.is_discarded()) << name;
      EXPECT_EQ(snapshot["b"].get<std::string>().size(), body.size()) << name;
      ++snapshots_seen;
    }
  }
  EXPECT_GE(snapshots_seen, 8u);  // every round had at least one answered write
}

}  // namespace
}  // namespace cairn::host
