// Backups and drawings through the real program, and snapshots that survive the program being killed.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "base/json_read.h"
#include "headless_program.h"

extern char** environ;

namespace cairn::platform {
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
  // This has to be an ASSERT, since the checks below index into the answers and would read past
  // the end of a shorter list.
  ASSERT_EQ(answers.size(), 5u) << run.out;
  EXPECT_EQ(answers[0], R"({"id":1,"ok":true})");
  EXPECT_EQ(answers[1], R"({"id":2,"ok":"{\"notes\":[{\"id\":\"n1\",\"description\":\"hemmelig\"}]}"})");
  EXPECT_EQ(answers[2], R"({"id":3,"ok":1})");
  // The second answer shows the word was in the backup before the scrub, so its absence here is
  // the scrub's doing.
  EXPECT_EQ(answers[3].find("hemmelig"), std::string::npos) << answers[3];
  EXPECT_EQ(answers[4], R"({"id":5,"err":"Ugyldig vault."})");
}

TEST_F(HeadlessProgram, AWrittenDrawingTellsThePage) {
  const auto run =
      serve(R"({"id":1,"cmd":"canvas_file_write","args":{"store":"drawings","noteId":"n1","json":"{}","from":"main"}})"
            "\n");
  // The event line must come before the answer to the request that caused it. Its payload carries
  // noteId, json and from, but not the store.
  EXPECT_EQ(lines(run.out), (std::vector<std::string>{
                                R"({"event":"canvas-file-saved","payload":{"noteId":"n1","json":"{}","from":"main"}})",
                                R"({"id":1,"ok":null})",
                            }));
}

// Starts the program with a pipe on its standard input; the test writes requests and then kills it.
pid_t start_with_pipe(const std::filesystem::path& home, int& input) {
  // fds[0] is the read end that becomes the child's standard input, and fds[1] is the write end
  // the test keeps. The child closes its copy of the write end, because a reader that also holds
  // the write end never sees end of input.
  int fds[2];
  if (::pipe(fds) != 0) return -1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[0], 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addclose(&actions, fds[1]);
  // The child gets these three variables and nothing from the test's own environment. envp points
  // into these strings, so env must stay alive and unchanged until the spawn call, and the list
  // must end in a null pointer.
  std::vector<std::string> env = {"XDG_DATA_HOME=" + (home / "data").string(),
                                  "XDG_CONFIG_HOME=" + (home / "config").string(), "HOME=" + home.string()};
  std::vector<char*> envp;
  for (auto& entry : env) envp.push_back(entry.data());
  envp.push_back(nullptr);
  std::string program = CAIRN_NOTE_BINARY, flag = "--headless";
  char* argv[] = {program.data(), flag.data(), nullptr};
  pid_t pid = -1;
  posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, envp.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[0]);
  // The caller now owns the write end and has to close it. When the pipe cannot be made, the
  // function returns earlier and leaves input untouched.
  input = fds[1];
  return pid;
}

TEST_F(HeadlessProgram, KillingTheProgramNeverLeavesAHalfWrittenSnapshot) {
  ::signal(SIGPIPE, SIG_IGN);
  const auto backups = home_ / "data" / "zur.izavuredo.ravivev" / "backups";
  std::size_t snapshots_seen = 0;
  for (int round = 0; round < 8; ++round) {
    SCOPED_TRACE(round);
    int input = -1;
    const pid_t pid = start_with_pipe(home_.path(), input);
    ASSERT_GT(pid, 0);
    // The letter changes with the round, from a to h, but the length stays at 524288 bytes. The
    // size check below therefore also holds for snapshots left by earlier rounds.
    const std::string body(512 << 10, static_cast<char>('a' + round % 26));  // 512 KiB snapshots
    // The writes need a thread of their own: a request is far larger than a pipe normally buffers,
    // so write blocks until the program reads, and the kill has to come in the meantime.
    std::thread writer([&] {
      for (int write = 0; write < 40; ++write) {
        // The json argument is itself JSON inside a string, hence the escaped quotes. Decoded, the
        // first write of round 0 is {"n":0,"b":"aaa..."}.
        const std::string line = R"({"id":1,"cmd":"backup_write","args":{"json":"{\"n\":)" + std::to_string(write) +
                                 R"(,\"b\":\")" + body + R"(\"}"}})" + "\n";
        // Once the program is dead the pipe has no reader. With SIGPIPE ignored, write then
        // returns -1 instead of ending the test process, and the loop stops.
        if (::write(input, line.data(), line.size()) < 0) break;
      }
    });
    // The delay moves the kill to another moment each round, from 200 ms in round 0 to 200 + 7 *
    // 331 = 2517 ms in round 7.
    std::this_thread::sleep_for(std::chrono::milliseconds(200 + (round * 331) % 2500));
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    ::close(input);
    writer.join();
    // Every snapshot under its final name is whole: valid JSON with the whole body.
    if (!std::filesystem::exists(backups)) continue;
    for (const auto& entry : std::filesystem::directory_iterator(backups)) {
      const std::string name = entry.path().filename().string();
      if (!entry.is_regular_file() || !name.ends_with(".json")) continue;  // a temporary file, cut short
      std::ifstream file(entry.path(), std::ios::binary);
      std::stringstream text;
      text << file.rdbuf();
      // With exceptions turned off, broken JSON comes back as a discarded value, so a cut file
      // fails the assertion below with its name.
      const json snapshot = json::parse(text.str(), nullptr, false);
      ASSERT_FALSE(snapshot.is_discarded()) << name;
      EXPECT_EQ(snapshot["b"].get<std::string>().size(), body.size()) << name;
      ++snapshots_seen;
    }
  }
  // Without this the test would also pass if no snapshot had ever been found. Files from earlier
  // rounds are counted again in later ones, so this is not a number of distinct snapshots.
  EXPECT_GT(snapshots_seen, 0u);  // the kills did land among the writes
}

}  // namespace
}  // namespace cairn::platform
