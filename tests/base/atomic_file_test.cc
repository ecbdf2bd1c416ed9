/*
 * Exercises a writer that gathers content in a temporary file beside the destination and puts it
 * in place on commit. The tests follow it through create, write and commit, and through the ways
 * this can end early: a writer dropped without commit, a failed write, a failed rename and a
 * missing folder. Others cover writers competing for one name, links waiting at the temporary
 * name, and commit_as_new_file, which looks for a free name instead of replacing. Many checks
 * compare the whole list of names in a folder, so a leftover or stray file makes them fail.
 */
#include "base/atomic_file.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/file_text.h"
#include "support/temp_dir.h"

namespace cairn {
namespace {

namespace fs = std::filesystem;

using cairn::testing::read_file;

// The stream is a temporary, so it is flushed and closed at the end of the statement and the next
// one can read the content back. An existing file is emptied first.
void put_file(const fs::path& path, std::string_view content) { std::ofstream(path, std::ios::binary) << content; }

// Returns a set because directory_iterator gives entries in no fixed order; comparing sets makes
// the checks independent of it.
std::set<std::string> names_in(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
  return names;
}

// Aborts on failure because there is no writer to return, and the ASSERT_ macros work only in
// functions that return void. The failure is added first so that the reason is printed before the
// program ends.
AtomicFile create_or_fail(const fs::path& path) {
  Result<AtomicFile> file = AtomicFile::create(path);
  if (!file) {
    ADD_FAILURE() << file.error().message;
    std::abort();
  }
  // Moves the writer out of the Result, so what the Result destroys at the closing brace is a
  // moved-from writer that no longer owns the temporary file.
  return std::move(file).value();
}

TEST(AtomicFile, CommitReplacesTheOldContentWhole) {
  testing::TempDir dir;
  const fs::path path = dir / "notes.json";
  put_file(path, "old content");

  AtomicFile first = create_or_fail(path);
  // Copied now, because first is moved from further down and the path is still needed then.
  const fs::path temp = first.temp_path();
  // The temporary file has to be in the destination's own folder: a rename replaces a file in one
  // step only within one file system.
  EXPECT_EQ(temp.parent_path(), dir.path());
  EXPECT_TRUE(temp.filename().string().starts_with("notes.json.tmp-")) << temp;
  ASSERT_TRUE(first.write("new ").has_value());
  ASSERT_TRUE(first.write("content").has_value());
  // Before commit the two files exist side by side: readers of the destination still see the old
  // text, and the two writes have been joined in the temporary file.
  EXPECT_EQ(read_file(path), "old content");
  EXPECT_EQ(read_file(temp), "new content");

  // The moved-from writer owns nothing: its end must not remove the temporary file.
  AtomicFile writer = std::move(first);
  // NOLINTNEXTLINE(bugprone-use-after-move): moving the moved-from writer again is what this checks.
  { AtomicFile gone = std::move(first); }
  ASSERT_TRUE(fs::exists(temp));

  Result<void> committed = writer.commit();
  ASSERT_TRUE(committed.has_value()) << committed.error().message;
  EXPECT_EQ(read_file(path), "new content");
  // The temporary file became the destination by renaming, so a single name remains.
  EXPECT_EQ(names_in(dir.path()), std::set<std::string>{"notes.json"});
  // The new file has mode 0600. With a common umask of 022 the old one was 0644, so the mode comes
  // from the writer and is not carried over from the file it replaces.
  EXPECT_EQ(fs::status(path).permissions(), fs::perms::owner_read | fs::perms::owner_write);
}

TEST(AtomicFile, AbandonedWriterLeavesTheOldFileAndNoTmp) {
  testing::TempDir dir;
  const fs::path path = dir / "canvas.json";
  put_file(path, "old content");
  {
    // The block ends the writer's life without a commit; its destructor has to remove the
    // temporary file before the checks below.
    AtomicFile writer = create_or_fail(path);
    ASSERT_TRUE(writer.write("half of the new").has_value());
  }
  EXPECT_EQ(read_file(path), "old content");
  EXPECT_EQ(names_in(dir.path()), std::set<std::string>{"canvas.json"});
}

TEST(AtomicFile, FailedRenameKeepsTheTmpAndTheOldContent) {
  testing::TempDir dir;
  // A non-empty folder where the file should go: the rename cannot replace it.
  const fs::path path = dir / "settings.json";
  fs::create_directory(path);
  put_file(path / "keep.txt", "kept");
  // Declared outside the block because the temporary file is looked at after the writer is gone.
  fs::path temp;
  {
    AtomicFile writer = create_or_fail(path);
    temp = writer.temp_path();
    ASSERT_TRUE(writer.write("draft").has_value());
    Result<void> committed = writer.commit();
    ASSERT_FALSE(committed.has_value());
    EXPECT_EQ(committed.error().message, "Is a directory");
    // The first commit closed the file even though its rename failed, so a second call does not
    // try the rename again and reports a different reason.
    Result<void> again = writer.commit();
    ASSERT_FALSE(again.has_value());
    EXPECT_EQ(again.error().message, "the file is closed");
  }
  // Unlike a writer dropped before commit, one whose rename failed leaves its temporary file
  // behind when destroyed, so the complete new text is still on disk.
  EXPECT_EQ(read_file(temp), "draft");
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
  // Going over the size limit raises SIGXFSZ, which by default ends the process. With the signal
  // ignored, write fails with EFBIG instead, and that is the "File too large" expected below.
  ignore.sa_handler = SIG_IGN;
  struct sigaction saved_action {};
  ASSERT_EQ(sigaction(SIGXFSZ, &ignore, &saved_action), 0);
  rlimit small = saved;
  // Only the soft limit is lowered. The hard limit stays as it was, so the process may raise the
  // soft one again afterwards. Of the 4096 bytes written below, 1000 fit.
  small.rlim_cur = 1000;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  Result<void> written = writer.write(std::string(4096, 'v'));
  // The limit and the signal action belong to the whole process. Both are put back before the
  // first assertion on the result, since a failing ASSERT_ leaves the test at once and would carry
  // them into later tests.
  setrlimit(RLIMIT_FSIZE, &saved);
  sigaction(SIGXFSZ, &saved_action, nullptr);

  ASSERT_FALSE(written.has_value());
  EXPECT_EQ(written.error().message, "File too large");
  // The temporary file is removed by the failed write itself, while the writer is still alive.
  EXPECT_FALSE(fs::exists(writer.temp_path()));

  // The limit is lifted by now, so the kernel would accept this write. The writer still refuses,
  // because the earlier content is incomplete and adding to it or committing it would publish a
  // damaged file.
  Result<void> more = writer.write("tail");
  ASSERT_FALSE(more.has_value());
  EXPECT_EQ(more.error().message, "an earlier write failed");
  Result<void> committed = writer.commit();
  ASSERT_FALSE(committed.has_value());
  EXPECT_EQ(committed.error().message, "an earlier write failed");
  EXPECT_EQ(read_file(path), "old content");
}

TEST(AtomicFile, CreateInAMissingFolderFails) {
  testing::TempDir dir;
  const fs::path path = dir / "missing" / "a.json";
  const std::string expected = "No such file or directory";

  // The temporary file would go into the missing folder, so the failure shows already at create,
  // before any content is given. The folder is not made on the way, and write_file_atomically
  // passes on the same message.
  Result<AtomicFile> file = AtomicFile::create(path);
  ASSERT_FALSE(file.has_value());
  EXPECT_EQ(file.error().message, expected);

  Result<void> written = write_file_atomically(path, "x");
  ASSERT_FALSE(written.has_value());
  EXPECT_EQ(written.error().message, expected);
}

TEST(WriteFileAtomically, WritesNewFilesBesideStaleTmpFiles) {
  testing::TempDir dir;
  // A longer .tmp left behind by an earlier failed rename must not bleed into the new content; it is
  // not this writer's file, so it stays as it is.
  put_file(dir / "index.json.tmp", "a much longer leftover from before");
  ASSERT_TRUE(write_file_atomically(dir / "index.json", "ab").has_value());
  EXPECT_EQ(read_file(dir / "index.json"), "ab");
  EXPECT_EQ(read_file(dir / "index.json.tmp"), "a much longer leftover from before");

  // Writing no bytes still has to create the file, with length zero.
  ASSERT_TRUE(write_file_atomically(dir / "empty.json", "").has_value());
  EXPECT_TRUE(fs::exists(dir / "empty.json"));
  EXPECT_EQ(read_file(dir / "empty.json"), "");
}

TEST(WriteFileAtomically, WritesAPathWithoutAFolderPartIntoTheWorkingFolder) {
  testing::TempDir dir;
  // A bare file name has an empty parent path, which the writer must take as the current folder.
  // That folder is shared by the whole process, so it is restored before an assertion can leave
  // the test.
  const fs::path saved = fs::current_path();
  fs::current_path(dir.path());
  Result<void> written = write_file_atomically("plain.txt", "here");
  fs::current_path(saved);
  ASSERT_TRUE(written.has_value()) << written.error().message;
  EXPECT_EQ(read_file(dir / "plain.txt"), "here");
}

TEST(AtomicFile, WritersOfOneNameAtOnceEachHaveTheirOwnTemporaryFile) {
  testing::TempDir dir;
  const fs::path path = dir / "drawing.json";
  AtomicFile first = create_or_fail(path);
  AtomicFile second = create_or_fail(path);
  EXPECT_NE(first.temp_path(), second.temp_path());

  // Interleaved writes: with one shared temporary file the two texts would mix.
  ASSERT_TRUE(first.write("first ").has_value());
  ASSERT_TRUE(second.write("second ").has_value());
  ASSERT_TRUE(first.write("text").has_value());
  ASSERT_TRUE(second.write("text").has_value());

  // The commits come in the opposite order to the creates. Each one replaces the whole file, so
  // the last to commit wins, whichever writer was created first.
  Result<void> second_committed = second.commit();
  ASSERT_TRUE(second_committed.has_value()) << second_committed.error().message;
  EXPECT_EQ(read_file(path), "second text");
  Result<void> first_committed = first.commit();
  ASSERT_TRUE(first_committed.has_value()) << first_committed.error().message;
  EXPECT_EQ(read_file(path), "first text");
  EXPECT_EQ(names_in(dir.path()), std::set<std::string>{"drawing.json"});
}

TEST(AtomicFile, NeverWritesThroughALinkPlantedAtATemporaryName) {
  struct Case {
    const char* name;
    std::string planted;                 // the link's name in the writer's folder
    std::vector<std::string> suffixes;   // what the writer is given to name its temporary file
    std::optional<std::string> outside;  // content of the link's target before the write, if any
  };
  const Case cases[] = {
      {"the old fixed name, target missing", "notes.json.tmp", {"a1", "b2"}, std::nullopt},
      {"the writer's own next name, target missing", "notes.json.tmp-a1", {"a1", "b2"}, std::nullopt},
      {"the writer's own next name, target present", "notes.json.tmp-a1", {"a1", "b2"}, "outside content"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempDir dir;
    testing::TempDir elsewhere;
    const fs::path target = elsewhere / "target";
    if (c.outside) put_file(target, *c.outside);
    // A link can be made to a target that does not exist. Opening such a link with plain O_CREAT
    // would create the target in the other folder, which the checks after the commit would notice.
    fs::create_symlink(target, dir / c.planted);

    std::size_t next = 0;
    // Gives the suffixes in turn and starts again after the last, so any number of calls stays in
    // range. Where notes.json.tmp-a1 is already a link, a1 is refused and the next call gives b2,
    // so the temporary file is notes.json.tmp-b2.
    const TempNameSuffixes suffixes = [&] { return c.suffixes[next++ % c.suffixes.size()]; };
    Result<AtomicFile> file = AtomicFile::create(dir / "notes.json", suffixes);
    ASSERT_TRUE(file.has_value()) << file.error().message;
    EXPECT_NE(file->temp_path().filename(), c.planted);
    ASSERT_TRUE(file->write("new").has_value());
    ASSERT_TRUE(file->commit().has_value());

    EXPECT_EQ(read_file(dir / "notes.json"), "new");
    // The link must survive as a link: neither followed, nor replaced, nor removed.
    EXPECT_TRUE(fs::is_symlink(dir / c.planted));
    if (c.outside) {
      EXPECT_EQ(read_file(target), *c.outside);
    } else {
      EXPECT_FALSE(fs::exists(fs::symlink_status(target)));
    }
    // Listing the folder also catches a file created there under some other name.
    EXPECT_EQ(names_in(elsewhere.path()), c.outside ? std::set<std::string>{"target"} : std::set<std::string>{});
  }
}

TEST(AtomicFile, CommitAsNewFileTakesTheFirstFreeNameAndReplacesNothing) {
  testing::TempDir elsewhere;
  put_file(elsewhere / "target", "outside content");
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> hold;  // puts something at the first name
  };
  // The dangling link counts as taken too, although fs::exists follows links and would report
  // nothing there.
  const Case cases[] = {
      {"a file", [](const fs::path& path) { put_file(path, "earlier"); }},
      {"a folder", [](const fs::path& path) { fs::create_directory(path); }},
      {"a link", [&](const fs::path& path) { fs::create_symlink(elsewhere / "target", path); }},
      {"a dangling link", [&](const fs::path& path) { fs::create_symlink(elsewhere / "missing", path); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempDir dir;
    c.hold(dir / "1.json");
    put_file(dir / "2.json", "earlier");
    AtomicFile file = create_or_fail(dir / "1.json");
    ASSERT_TRUE(file.write("new").has_value());
    // The writer first tries its own path, 1.json, which is held. The callback then gives 2.json,
    // also held, and then 3.json, which is free. It is asked only after a name turns out to be
    // taken, so number ends at 3.
    int number = 1;
    Result<fs::path> taken = file.commit_as_new_file(
        [&]() -> std::optional<fs::path> { return dir / (std::to_string(++number) + ".json"); });
    ASSERT_TRUE(taken.has_value()) << taken.error().message;
    EXPECT_EQ(*taken, dir / "3.json");
    // The writer's final path moves along to the name it really took.
    EXPECT_EQ(file.final_path(), dir / "3.json");
    EXPECT_EQ(read_file(dir / "3.json"), "new");
    EXPECT_EQ(read_file(dir / "2.json"), "earlier");
    EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{"1.json", "2.json", "3.json"}));
  }
  // Checked after the loop, once both link cases have run: the target kept its content, and the
  // list of names shows that no file was created at missing through the dangling link.
  EXPECT_EQ(read_file(elsewhere / "target"), "outside content");
  EXPECT_EQ(names_in(elsewhere.path()), std::set<std::string>{"target"});

  // With no further name it gives up and the name keeps what it held.
  testing::TempDir dir;
  put_file(dir / "1.json", "earlier");
  AtomicFile file = create_or_fail(dir / "1.json");
  ASSERT_TRUE(file.write("new").has_value());
  Result<fs::path> taken = file.commit_as_new_file([] { return std::optional<fs::path>(); });
  ASSERT_FALSE(taken.has_value());
  EXPECT_EQ(taken.error().message, "File exists");
  EXPECT_EQ(read_file(dir / "1.json"), "earlier");
}

TEST(AtomicFile, GivesUpWhenEveryNameItIsGivenIsTaken) {
  testing::TempDir dir;
  put_file(dir / "notes.json.tmp-same", "someone else's");
  // This supplier gives the same taken name every time, so create has to stop after a limited
  // number of tries; otherwise the call would never return.
  Result<AtomicFile> file = AtomicFile::create(dir / "notes.json", [] { return std::string("same"); });
  ASSERT_FALSE(file.has_value());
  EXPECT_EQ(file.error().message, "File exists");
  EXPECT_EQ(read_file(dir / "notes.json.tmp-same"), "someone else's");
  EXPECT_FALSE(fs::exists(dir / "notes.json"));
}

}  // namespace
}  // namespace cairn
