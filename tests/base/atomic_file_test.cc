#include "base/atomic_file.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "support/file_text.h"
#include "support/temp_dir.h"

namespace cairn {
namespace {

namespace fs = std::filesystem;

using cairn::testing::read_file;

void put_file(const fs::path& path, std::string_view content) { std::ofstream(path, std::ios::binary) << content; }

AtomicFile create_or_fail(const fs::path& path) {
  Result<AtomicFile> file = AtomicFile::create(path);
  if (!file) {
    ADD_FAILURE() << file.error().message;
    std::abort();
  }
  return std::move(file).value();
}

TEST(AtomicFile, CommitReplacesTheOldContentWhole) {
  testing::TempDir dir;
  const fs::path path = dir / "notes.json";
  put_file(path, "old content");

  AtomicFile first = create_or_fail(path);
  ASSERT_TRUE(first.write("new ").has_value());
  ASSERT_TRUE(first.write("content").has_value());
  EXPECT_EQ(read_file(path), "old content");
  EXPECT_EQ(read_file(dir / "notes.json.tmp"), "new content");

  // The moved-from writer owns nothing: its end must not remove the .tmp.
  AtomicFile writer = std::move(first);
  { AtomicFile gone = std::move(first); }
  ASSERT_TRUE(fs::exists(dir / "notes.json.tmp"));

  Result<void> committed = writer.commit();
  ASSERT_TRUE(committed.has_value()) << committed.error().message;
  EXPECT_EQ(read_file(path), "new content");
  EXPECT_FALSE(fs::exists(dir / "notes.json.tmp"));
  EXPECT_EQ(fs::status(path).permissions(), fs::perms::owner_read | fs::perms::owner_write);
}

TEST(AtomicFile, AbandonedWriterLeavesTheOldFileAndNoTmp) {
  testing::TempDir dir;
  const fs::path path = dir / "canvas.json";
  put_file(path, "old content");
  {
    AtomicFile writer = create_or_fail(path);
    ASSERT_TRUE(writer.write("half of the new").has_value());
  }
  EXPECT_EQ(read_file(path), "old content");
  EXPECT_FALSE(fs::exists(dir / "canvas.json.tmp"));
}

TEST(AtomicFile, FailedRenameKeepsTheTmpAndTheOldContent) {
  testing::TempDir dir;
  // A non-empty folder where the file should go: the rename cannot replace it.
  const fs::path path = dir / "settings.json";
  fs::create_directory(path);
  put_file(path / "keep.txt", "kept");
  {
    AtomicFile writer = create_or_fail(path);
    ASSERT_TRUE(writer.write("draft").has_value());
    Result<void> committed = writer.commit();
    ASSERT_FALSE(committed.has_value());
    EXPECT_EQ(committed.error().message, "could not rename " + dir.path().string() + "/settings.json.tmp to " +
                                             dir.path().string() + "/settings.json: Is a directory");
    Result<void> again = writer.commit();
    ASSERT_FALSE(again.has_value());
    EXPECT_EQ(again.error().message, "could not commit " + dir.path().string() + "/settings.json: the file is closed");
  }
  EXPECT_EQ(read_file(dir / "settings.json.tmp"), "draft");
  EXPECT_EQ(read_file(path / "keep.txt"), "kept");
}

TEST(AtomicFile, FailedWriteRemovesTheTmpAndRefusesToCommit) {
  testing::TempDir dir;
  const fs::path path = dir / "vault.bin";
  put_file(path, "old content");
  AtomicFile writer = create_or_fail(path);

  // A file size limit makes the kernel stop the write part way, then refuse the rest.
  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  struct sigaction saved_action {};
  ASSERT_EQ(sigaction(SIGXFSZ, &ignore, &saved_action), 0);
  rlimit small = saved;
  small.rlim_cur = 1000;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  Result<void> written = writer.write(std::string(4096, 'v'));
  setrlimit(RLIMIT_FSIZE, &saved);
  sigaction(SIGXFSZ, &saved_action, nullptr);

  const std::string tmp = dir.path().string() + "/vault.bin.tmp";
  ASSERT_FALSE(written.has_value());
  EXPECT_EQ(written.error().message, "could not write " + tmp + ": File too large");
  EXPECT_FALSE(fs::exists(tmp));

  Result<void> more = writer.write("tail");
  ASSERT_FALSE(more.has_value());
  EXPECT_EQ(more.error().message, "could not write " + tmp + ": an earlier write failed");
  Result<void> committed = writer.commit();
  ASSERT_FALSE(committed.has_value());
  EXPECT_EQ(committed.error().message,
            "could not commit " + dir.path().string() + "/vault.bin: an earlier write failed");
  EXPECT_EQ(read_file(path), "old content");
}

TEST(AtomicFile, CreateInAMissingFolderFails) {
  testing::TempDir dir;
  const fs::path path = dir / "missing" / "a.json";
  const std::string expected =
      "could not create " + dir.path().string() + "/missing/a.json.tmp: No such file or directory";

  Result<AtomicFile> file = AtomicFile::create(path);
  ASSERT_FALSE(file.has_value());
  EXPECT_EQ(file.error().message, expected);

  Result<void> written = write_file_atomically(path, "x");
  ASSERT_FALSE(written.has_value());
  EXPECT_EQ(written.error().message, expected);
}

TEST(WriteFileAtomically, WritesNewFilesOverStaleTmpFiles) {
  testing::TempDir dir;
  // A longer .tmp left behind by an earlier failed rename must not bleed into the new content.
  put_file(dir / "index.json.tmp", "a much longer leftover from before");
  ASSERT_TRUE(write_file_atomically(dir / "index.json", "ab").has_value());
  EXPECT_EQ(read_file(dir / "index.json"), "ab");
  EXPECT_FALSE(fs::exists(dir / "index.json.tmp"));

  ASSERT_TRUE(write_file_atomically(dir / "empty.json", "").has_value());
  EXPECT_TRUE(fs::exists(dir / "empty.json"));
  EXPECT_EQ(read_file(dir / "empty.json"), "");
}

TEST(WriteFileAtomically, WritesAPathWithoutAFolderPartIntoTheWorkingFolder) {
  testing::TempDir dir;
  const fs::path saved = fs::current_path();
  fs::current_path(dir.path());
  Result<void> written = write_file_atomically("plain.txt", "here");
  fs::current_path(saved);
  ASSERT_TRUE(written.has_value()) << written.error().message;
  EXPECT_EQ(read_file(dir / "plain.txt"), "here");
}

}  // namespace
}  // namespace cairn
