/*
 * Checks how snapshots are written, listed, read back, pruned and scrubbed, using real files in
 * temporary folders. A test typically plants files under chosen names, makes a call with a
 * FakeClock and then compares the folder's names and contents. The timestamp in a snapshot's name
 * decides its order and age, so name_at and the clock together determine the expected outcome.
 * Error messages are compared whole, including the system's own reason, so a change of wording or
 * of the failing step shows up here.
 */
#include "backup/backup_store.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <future>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "base/json_read.h"
#include "support/fake_clock.h"
#include "support/finishes_promptly.h"
#include "support/temp_dir.h"

namespace cairn::backup {
namespace {

namespace fs = std::filesystem;
using cairn::testing::FakeClock;
using cairn::testing::finishes_promptly;
using cairn::testing::TempDir;

constexpr std::int64_t kDayMs = 86'400'000;
constexpr std::int64_t kHourMs = 3'600'000;
// 2024-10-04 at noon UTC, and the same day at 01:00.
constexpr std::int64_t kNoon = 20'000 * kDayMs + 12 * kHourMs;
// One in the morning lets half an hour earlier fall on the same UTC day and two hours earlier on
// the day before, which the pruning test depends on.
constexpr std::int64_t kOneAm = 20'000 * kDayMs + kHourMs;
// The number is 2^128 - 1, the largest timestamp that list_snapshots accepts; the listing test
// shows that one more is refused.
constexpr std::string_view kMaxName = "snapshot-340282366920938463463374607431768211455.json";

void write_text(const fs::path& path, std::string_view text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
}

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string name_at(std::int64_t ms) { return "snapshot-" + std::to_string(ms) + ".json"; }

// Folders are included by name but not entered, so "vaults" shows up as a single entry.
std::set<std::string> names_in(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
  return names;
}

// The temporary files written for `path` that are still beside it.
std::vector<fs::path> temp_files_of(const fs::path& path) {
  std::vector<fs::path> found;
  const std::string prefix = path.filename().string() + ".tmp-";
  for (const auto& entry : fs::directory_iterator(path.parent_path())) {
    if (entry.path().filename().string().starts_with(prefix)) found.push_back(entry.path());
  }
  return found;
}

// The JSON parser's own reason for refusing `text`.
std::string parse_error_of(const std::string& text) {
  try {
    const json parsed = json::parse(text);
  } catch (const std::exception& error) {
    // The parser's wording is asked for here rather than copied into the expected message, so the
    // test doesn't depend on how the library phrases it.
    return error.what();
  }
  return "";
}

// Runs `call` with the process's file size limit lowered, so that a write past it fails.
template <class Call>
auto with_file_size_limit(rlim_t bytes, Call call) {
  rlimit saved{};
  getrlimit(RLIMIT_FSIZE, &saved);
  // By default SIGXFSZ ends the process when a write passes the limit. With the signal ignored,
  // the write fails with EFBIG instead, and the code under test gets to report it.
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  struct sigaction saved_action {};
  sigaction(SIGXFSZ, &ignore, &saved_action);
  // Only the soft limit is lowered. The hard limit stays as it was, so the process may raise the
  // soft one again afterwards without privileges.
  rlimit small = saved;
  small.rlim_cur = bytes;
  setrlimit(RLIMIT_FSIZE, &small);
  auto result = call();
  // The limit is restored before the signal action, so the default action is never in force while
  // the low limit still applies.
  setrlimit(RLIMIT_FSIZE, &saved);
  sigaction(SIGXFSZ, &saved_action, nullptr);
  return result;
}

TEST(BackupWrite, StoresTextOnceAndRefusesTooShortText) {
  TempDir data;
  FakeClock clock(kNoon);
  const fs::path backups = data / "backups";

  Result<bool> first = backup_write(data.path(), "{}", std::nullopt, clock);
  ASSERT_TRUE(first.has_value()) << first.error().message;
  EXPECT_TRUE(*first);
  // With the clock moved on, a second copy would get a name of its own, kNoon + 1000, and be seen
  // in the folder. The next text that differs takes exactly that name.
  clock.advance(std::chrono::seconds(1));
  Result<bool> again = backup_write(data.path(), "{}", std::nullopt, clock);
  ASSERT_TRUE(again.has_value());
  EXPECT_FALSE(*again);
  EXPECT_EQ(names_in(backups), std::set<std::string>{name_at(kNoon)});
  EXPECT_EQ(read_text(backups / name_at(kNoon)), "{}");
  // The folder is created for its owner alone, with mode 0700.
  EXPECT_EQ((fs::status(backups).permissions() & fs::perms::all), fs::perms::owner_all);

  // Two bytes are enough even when they are not JSON; one is refused before the vault is looked at.
  Result<bool> not_json = backup_write(data.path(), "ab", "default", clock);
  ASSERT_TRUE(not_json.has_value());
  EXPECT_EQ(read_text(backups / name_at(kNoon + 1000)), "ab");
  Result<bool> short_text = backup_write(data.path(), "x", "Bad Vault", clock);
  ASSERT_FALSE(short_text.has_value());
  EXPECT_EQ(short_text.error().message, "Tomt backup-indhold.");
}

TEST(BackupDir, ChoosesTheVaultFolderOrRefusesTheId) {
  TempDir data;
  const std::string forty(40, 'a');
  struct Case {
    const char* name;
    std::optional<std::string> vault;
    std::optional<fs::path> folder;  // relative to the data folder; none when refused
  };
  // The accepted ids run up to exactly forty characters. "default" means the same folder as no
  // vault at all, while other ids get a folder of their own below "vaults". Refusing ".." keeps an
  // id from naming a folder outside that one.
  const Case cases[] = {
      {"absent", std::nullopt, fs::path("backups")},
      {"default", "default", fs::path("backups")},
      {"id", "work-2", fs::path("backups/vaults/work-2")},
      {"forty characters", forty, fs::path("backups/vaults") / forty},
      {"upper case", "Default", std::nullopt},
      {"empty", "", std::nullopt},
      {"forty-one characters", forty + "a", std::nullopt},
      {"underscore", "a_b", std::nullopt},
      {"dot", "..", std::nullopt},
      {"non-ASCII", "bøf", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Result<fs::path> folder = backup_dir(data.path(), c.vault);
    if (!c.folder) {
      ASSERT_FALSE(folder.has_value());
      EXPECT_EQ(folder.error().message, "Ugyldig vault.");
      continue;
    }
    ASSERT_TRUE(folder.has_value()) << folder.error().message;
    EXPECT_EQ(*folder, data / *c.folder);
    // Asking for the folder also creates it, along with its parents.
    EXPECT_TRUE(fs::is_directory(*folder));
  }
  EXPECT_FALSE(fs::exists(data / "backups/vaults/default"));
}

TEST(BackupDir, ReportsAFolderThatCannotBeCreated) {
  TempDir temp;
  // A regular file stands where the data folder should be, so nothing can be created below it and
  // the system reports "Not a directory".
  const fs::path not_a_folder = temp / "data";
  write_text(not_a_folder, "file");
  Result<bool> written = backup_write(not_a_folder, "{}", std::nullopt, cairn::system_clock());
  ASSERT_FALSE(written.has_value());
  EXPECT_EQ(written.error().message, "Kunne ikke oprette backup-mappen: Not a directory");
}

TEST(BackupWrite, TimestampsStrictlyIncreaseWhateverTheClockDoes) {
  TempDir data;
  FakeClock clock(kNoon);
  // The texts all differ, since a text equal to the newest snapshot would not be stored and would
  // leave a gap in the names.
  const std::string texts[] = {"\"a\"", "\"b\"", "\"c\"", "\"d\""};
  ASSERT_TRUE(backup_write(data.path(), texts[0], "v", clock).has_value());
  // Same millisecond, then a clock set back by five seconds, then a clock ahead of the newest.
  ASSERT_TRUE(backup_write(data.path(), texts[1], "v", clock).has_value());
  clock.set_unix_ms(kNoon - 5000);
  ASSERT_TRUE(backup_write(data.path(), texts[2], "v", clock).has_value());
  clock.set_unix_ms(kNoon + 10);
  ASSERT_TRUE(backup_write(data.path(), texts[3], "v", clock).has_value());

  const fs::path folder = data / "backups/vaults/v";
  // A name takes the clock's time or the newest timestamp plus one, whichever is greater. The
  // second write gets kNoon + 1; the third, with the clock at kNoon - 5000, gets kNoon + 2; the
  // fourth gets kNoon + 10 because the clock is ahead of kNoon + 3.
  EXPECT_EQ(names_in(folder),
            (std::set<std::string>{name_at(kNoon), name_at(kNoon + 1), name_at(kNoon + 2), name_at(kNoon + 10)}));
  EXPECT_EQ(read_text(folder / name_at(kNoon + 2)), "\"c\"");
}

TEST(BackupWrite, PlantedMaximumNameFallsBackToTheClock) {
  TempDir data;
  FakeClock clock(kNoon);
  const fs::path backups = data / "backups";
  fs::create_directories(backups);
  // The newest timestamp plus one would no longer fit in 128 bits here, so the new snapshot is
  // named by the clock alone and sorts below the planted one.
  write_text(backups / kMaxName, "planted");

  Result<bool> written = backup_write(data.path(), "new", std::nullopt, clock);
  ASSERT_TRUE(written.has_value()) << written.error().message;
  EXPECT_TRUE(*written);
  EXPECT_EQ(read_text(backups / name_at(kNoon)), "new");
  EXPECT_EQ(read_text(backups / kMaxName), "planted");
}

TEST(BackupWrite, PrunesBeyondTheThirtyNewestToOneADay) {
  struct Case {
    const char* name;
    std::int64_t now;
    std::vector<std::int64_t> planted;
    std::vector<std::string> planted_names;  // names written as given, expected to stay
    std::vector<std::int64_t> remaining;
  };
  // With the new snapshot there are 32, all from one day. The thirty newest are kNoon down to
  // kNoon - 29. Of the two beyond them, kNoon - 30 is kept as the newest of its day and kNoon - 31
  // goes, so 31 files remain.
  std::vector<std::int64_t> today_31, today_30_kept;
  for (int i = 1; i <= 31; ++i) today_31.push_back(kNoon - i);
  for (int i = 0; i <= 30; ++i) today_30_kept.push_back(kNoon - i);

  // These 29 and the new snapshot fill the thirty places exactly, so the older ones added below
  // are judged by day and age alone.
  std::vector<std::int64_t> recent_29, recent_kept;
  for (int i = 1; i <= 29; ++i) recent_29.push_back(kNoon - i);
  recent_kept = recent_29;
  recent_kept.push_back(kNoon);
  std::vector<std::int64_t> old_days = recent_29;
  const std::int64_t yesterday = kNoon - kDayMs, yesterday_earlier = kNoon - kDayMs - 1000;
  // These two are one millisecond apart on the same day, so the older one would go by the
  // one-a-day rule as well. The snapshot of forty days ago is the only one of its day, and it goes
  // because of its age.
  const std::int64_t just_young = kNoon - 30 * kDayMs + 1, thirty_days = kNoon - 30 * kDayMs;
  const std::int64_t forty_days = kNoon - 40 * kDayMs;
  old_days.insert(old_days.end(), {yesterday, yesterday_earlier, just_young, thirty_days, forty_days});
  std::vector<std::int64_t> old_days_kept = recent_kept;
  old_days_kept.insert(old_days_kept.end(), {yesterday, just_young});

  // The clock says 01:00 but snapshots lie five days ahead: their age counts as zero.
  const std::int64_t ahead = kOneAm + 5 * kDayMs;
  std::vector<std::int64_t> future;
  for (int i = 1; i <= 29; ++i) future.push_back(ahead + i);
  std::vector<std::int64_t> future_kept = future;
  // The new snapshot is named ahead + 30 and completes the thirty newest. Beyond them, `ahead` is
  // kept and the one half an hour before it goes, both being from the same day. The last two are
  // only an hour and a half apart but lie on either side of midnight UTC, so both stay: days are
  // calendar days, not spans of 24 hours back from now.
  future.insert(future.end(), {ahead, ahead - kHourMs / 2, kOneAm - kHourMs / 2, kOneAm - 2 * kHourMs});
  future_kept.insert(future_kept.end(), {ahead + 30, ahead, kOneAm - kHourMs / 2, kOneAm - 2 * kHourMs});

  const Case cases[] = {
      {"31 snapshots today", kNoon, today_31, {}, today_30_kept},
      {"old days", kNoon, old_days, {"snapshot-05.json"}, old_days_kept},
      {"future timestamps", kOneAm, future, {}, future_kept},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir data;
    const fs::path backups = data / "backups";
    fs::create_directories(backups);
    // The planted text differs from the one written later; otherwise the write could be skipped as
    // a duplicate and no new snapshot would appear.
    for (std::int64_t ms : c.planted) write_text(backups / name_at(ms), "old");
    // "snapshot-05.json" stays although its timestamp, 5, is far more than thirty days old.
    // Pruning leaves a name with a leading zero alone, while list_snapshots does read such names.
    for (const std::string& name : c.planted_names) write_text(backups / name, "old");
    FakeClock clock(c.now);
    Result<bool> written = backup_write(data.path(), "new", std::nullopt, clock);
    ASSERT_TRUE(written.has_value()) << written.error().message;
    std::set<std::string> expected(c.planted_names.begin(), c.planted_names.end());
    for (std::int64_t ms : c.remaining) expected.insert(name_at(ms));
    EXPECT_EQ(names_in(backups), expected);
  }
}

TEST(ListSnapshots, ReadsOnlyNamesOfTheGrammar) {
  TempDir data;
  for (const char* name :
       {"snapshot-abc.json", "snapshot-.json", "snapshot--5.json", "snapshot-+.json", "snapshot-++1.json",
        "snapshot-12.json.tmp", "snapshot-1.JSON", "snapshot-7.json", "snapshot-+12.json", "snapshot-012.json",
        "snapshot-340282366920938463463374607431768211456.json"}) {
    write_text(data / name, "x");
  }
  write_text(data / kMaxName, "x");
  // Listing goes by name only, so a folder with a snapshot's name is listed too; reading it fails
  // later.
  fs::create_directory(data / "snapshot-30.json");

  std::vector<std::string> names;
  std::vector<std::uint64_t> low_bits;
  for (const SnapshotEntry& entry : list_snapshots(data.path())) {
    names.push_back(entry.path.filename().string());
    // Timestamps are wider than 64 bits. The cast keeps the low 64 bits, which are all ones for
    // 2^128 - 1 and thus equal UINT64_MAX.
    low_bits.push_back(static_cast<std::uint64_t>(entry.timestamp_ms));
  }
  // The order is newest first by number, not by text. A leading plus sign or zeros are accepted,
  // so two names share the timestamp 12, and "+12" comes before "012".
  EXPECT_EQ(names, (std::vector<std::string>{std::string(kMaxName), "snapshot-30.json", "snapshot-+12.json",
                                             "snapshot-012.json", "snapshot-7.json"}));
  EXPECT_EQ(low_bits, (std::vector<std::uint64_t>{UINT64_MAX, 30, 12, 12, 7}));
  // A folder that doesn't exist gives an empty list, not an error.
  EXPECT_TRUE(list_snapshots(data / "missing").empty());
}

TEST(BackupLatest, ReturnsTheNewestOrNothing) {
  TempDir data;
  Result<std::optional<std::string>> empty = backup_latest(data.path(), "notes-2");
  ASSERT_TRUE(empty.has_value());
  EXPECT_FALSE(empty->has_value());
  // Even a read that finds nothing creates the vault's folder, and the files below are planted in
  // it.
  EXPECT_TRUE(fs::is_directory(data / "backups/vaults/notes-2"));

  const fs::path folder = data / "backups/vaults/notes-2";
  write_text(folder / "snapshot-5.json", "older");
  // As text, "+12" sorts before "5", so this snapshot is only found to be the newest when the
  // numbers are compared.
  write_text(folder / "snapshot-+12.json", "newest");
  write_text(folder / "snapshot-13.json.tmp", "unfinished");
  Result<std::optional<std::string>> latest = backup_latest(data.path(), "notes-2");
  ASSERT_TRUE(latest.has_value());
  EXPECT_EQ(*latest, std::optional<std::string>("newest"));
}

TEST(BackupLatest, FailsOnAnUnreadableNewestWithoutFallingBack) {
  struct Case {
    const char* name;
    bool folder;
    std::string content;
    std::string message;
  };
  const Case cases[] = {
      {"folder named like a snapshot", true, "", "Kunne ikke læse backup: Is a directory"},
      {"not UTF-8", false, "\xff\xfe", "Kunne ikke læse backup: the file is not valid UTF-8"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir data;
    fs::create_directories(data / "backups");
    // This older snapshot could be read, but returning it would pass off old data as the latest,
    // so the error is expected instead.
    write_text(data / "backups/snapshot-1.json", "readable");
    if (c.folder) {
      fs::create_directory(data / "backups/snapshot-2.json");
    } else {
      write_text(data / "backups/snapshot-2.json", c.content);
    }
    Result<std::optional<std::string>> latest = backup_latest(data.path(), std::nullopt);
    ASSERT_FALSE(latest.has_value());
    EXPECT_EQ(latest.error().message, c.message);

    // A write takes an unreadable newest as different and goes past it.
    FakeClock clock(1);
    // The text equals that of snapshot-1, yet it is stored, because only the newest snapshot is
    // compared. The clock at 1 is behind the newest timestamp, 2, so the name becomes snapshot-3.
    Result<bool> written = backup_write(data.path(), "readable", std::nullopt, clock);
    ASSERT_TRUE(written.has_value());
    EXPECT_TRUE(*written);
    EXPECT_EQ(read_text(data / "backups/snapshot-3.json"), "readable");
  }
}

TEST(BackupWrite, FailedRenameKeepsTheTempFileAndTheOldSnapshots) {
  TempDir data;
  const fs::path backups = data / "backups";
  // A file cannot be renamed over a folder, so the last step of the write fails after the text is
  // already on disk.
  fs::create_directories(backups / name_at(kNoon) / "inside");
  // Without the maximum name, the folder at kNoon would count as the newest snapshot and the write
  // would move on to kNoon + 1, past the obstacle. With it, the name falls back to the clock and
  // hits the folder.
  write_text(backups / kMaxName, "planted");
  write_text(backups / "snapshot-5.json", "old");
  FakeClock clock(kNoon);

  Result<bool> written = backup_write(data.path(), "new", std::nullopt, clock);
  ASSERT_FALSE(written.has_value());
  const fs::path final_path = backups / name_at(kNoon);
  EXPECT_EQ(written.error().message, "Kunne ikke færdiggøre backup: Is a directory");
  const std::vector<fs::path> left = temp_files_of(final_path);
  ASSERT_EQ(left.size(), 1u);
  // The temporary file is complete and is kept, so the new text survives the failed rename.
  EXPECT_EQ(read_text(left.front()), "new");
  EXPECT_EQ(read_text(backups / "snapshot-5.json"), "old");
  EXPECT_TRUE(fs::exists(final_path / "inside"));
}

TEST(BackupWrite, FailedTempWriteLeavesTheOldSnapshots) {
  TempDir data;
  const fs::path backups = data / "backups";
  fs::create_directories(backups);
  write_text(backups / "snapshot-5.json", "old");
  FakeClock clock(kNoon);
  Result<bool> written = with_file_size_limit(
      1000, [&] { return backup_write(data.path(), std::string(4096, 'v'), std::nullopt, clock); });
  ASSERT_FALSE(written.has_value());
  EXPECT_EQ(written.error().message, "Kunne ikke skrive backup: File too large");
  // Unlike after a failed rename, no temporary file is left behind.
  EXPECT_EQ(names_in(backups), std::set<std::string>{"snapshot-5.json"});
  EXPECT_EQ(read_text(backups / "snapshot-5.json"), "old");
}

TEST(BackupWrite, NeverWritesThroughALinkPlantedAtTheTempName) {
  TempDir data;
  TempDir elsewhere;
  const fs::path backups = data / "backups";
  fs::create_directories(backups);
  // The link's target doesn't exist, so writing through the link would create a file in
  // `elsewhere`. Checking that the folder is still empty is enough to detect that.
  fs::create_symlink(elsewhere / "target", backups / (name_at(kNoon) + ".tmp"));
  FakeClock clock(kNoon);
  Result<bool> written = backup_write(data.path(), "new", std::nullopt, clock);
  ASSERT_TRUE(written.has_value()) << written.error().message;
  EXPECT_EQ(read_text(backups / name_at(kNoon)), "new");
  EXPECT_TRUE(fs::is_empty(elsewhere.path()));
}

TEST(BackupScrub, EmptiesBodiesAndDrawingsInEveryVault) {
  TempDir data;
  const fs::path backups = data / "backups";
  fs::create_directories(backups / "vaults/work");
  // backup_dir would refuse this name for its upper case and underscore, but scrubbing goes
  // through the folders it finds, so the snapshot inside must be emptied too.
  fs::create_directories(backups / "vaults/Odd_Name");
  fs::create_directories(backups / "snapshot-9.json.tmp");
  write_text(backups / "vaults/stray-file", "x");

  write_text(backups / "snapshot-100.json",
             R"({"savedAt":5,"notes":[{"id":"n1","description":"secret one","title":"A"},)"
             R"({"id":"n3","description":"keep"}],"paperBin":[{"id":"n2","description":"binned"}],)"
             R"("canvases":{"n1":"{\"elements\":[]}","n3":"x"},"folders":[]})");
  // The blanks after colons and commas are deliberate: a rewritten snapshot comes out compact with
  // sorted keys, so an unneeded rewrite of this file would change its bytes.
  const std::string already_clean = R"({"notes": [{"id": "n1", "description": ""}], "canvases": {"n3": "x"}})";
  write_text(backups / "snapshot-99.json", already_clean);
  write_text(backups / "snapshot-98.json", "not json, secret one");
  write_text(backups / "snapshot-97.json.tmp", "secret one");
  write_text(backups / "vaults/work/snapshot-50.json",
             "{\"zeta\":1,\"\xc3\xa4\":0,\"canvases\":{\"n2\":\"d\"},"
             "\"alpha\":{\"b\":1,\"a\":2}}");
  write_text(
      backups / "vaults/Odd_Name/snapshot-7.json",
      R"({"notes":[{"id":"n2","description":"x"},{"id":5,"description":"y"},"n1",{"id":"n1","description":7}]})");

  // An empty list of ids changes no snapshot and counts none.
  Result<std::uint64_t> nothing = backup_scrub(data.path(), {});
  ASSERT_TRUE(nothing.has_value());
  EXPECT_EQ(*nothing, 0u);
  EXPECT_EQ(read_text(backups / "vaults/Odd_Name/snapshot-7.json"),
            R"({"notes":[{"id":"n2","description":"x"},{"id":5,"description":"y"},"n1",{"id":"n1","description":7}]})");

  // The leftover is written again so that it is sure to be there for the second call, together
  // with one that has a suffix after ".tmp-". Both are gone afterwards, while the folder named
  // "snapshot-9.json.tmp" remains.
  write_text(backups / "snapshot-97.json.tmp", "secret one");
  write_text(backups / "snapshot-96.json.tmp-4f1c09a2d3b87e65", "secret one");
  Result<std::uint64_t> count = backup_scrub(data.path(), {"n1", "n2"});
  ASSERT_TRUE(count.has_value()) << count.error().message;
  // The three are snapshot-100, the one in "work" and the one in "Odd_Name". Snapshot-99 has
  // nothing left to empty, and snapshot-98 is not JSON and mentions no listed id.
  EXPECT_EQ(*count, 3u);
  EXPECT_EQ(read_text(backups / "snapshot-100.json"),
            R"({"canvases":{"n3":"x"},"folders":[],"notes":[{"description":"","id":"n1","title":"A"},)"
            R"({"description":"keep","id":"n3"}],"paperBin":[{"description":"","id":"n2"}],"savedAt":5})");
  EXPECT_EQ(read_text(backups / "snapshot-99.json"), already_clean);
  EXPECT_EQ(read_text(backups / "snapshot-98.json"), "not json, secret one");
  // The drawing of a listed note is removed, key and all, whereas a note's body is set to an empty
  // string and the note stays. Keys are sorted by bytes, which puts "ä" after "zeta".
  EXPECT_EQ(read_text(backups / "vaults/work/snapshot-50.json"),
            "{\"alpha\":{\"a\":2,\"b\":1},\"canvases\":{},\"zeta\":1,\"\xc3\xa4\":0}");
  // Only a text body of a note whose id is a listed string is emptied. The numeric id 5, the bare
  // string "n1" and the numeric description 7 are carried over as they were.
  EXPECT_EQ(read_text(backups / "vaults/Odd_Name/snapshot-7.json"),
            R"({"notes":[{"description":"","id":"n2"},{"description":"y","id":5},"n1",{"description":7,"id":"n1"}]})");
  EXPECT_EQ(names_in(backups), (std::set<std::string>{"snapshot-100.json", "snapshot-98.json", "snapshot-99.json",
                                                      "snapshot-9.json.tmp", "vaults"}));

  // A second run finds nothing to change, so the count covers snapshots changed and not snapshots
  // looked at.
  Result<std::uint64_t> again = backup_scrub(data.path(), {"n1", "n2"});
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(*again, 0u);
}

TEST(BackupScrub, StopsAtATempFileThatCannotBeWritten) {
  TempDir data;
  const fs::path backups = data / "backups";
  fs::create_directories(backups);
  // A snapshot name as long as a folder entry may be, thanks to leading zeros: no temporary name
  // beside it fits.
  const std::string longest = "snapshot-" + std::string(240, '0') + "5.json";
  // The parts are 9 characters for "snapshot-", 240 zeros and 6 for "5.json". Any suffix for a
  // temporary name goes past 255.
  ASSERT_EQ(longest.size(), 255u);
  write_text(backups / longest, R"({"canvases":{"n1":"d"}})");
  Result<std::uint64_t> count = backup_scrub(data.path(), {"n1"});
  ASSERT_FALSE(count.has_value());
  EXPECT_EQ(count.error().message, "Kunne ikke rense backup: File name too long");
  // The old content stays whole, because the new text goes to a temporary file first and that
  // could not be created.
  EXPECT_EQ(read_text(backups / longest), R"({"canvases":{"n1":"d"}})");
}

TEST(BackupScrub, FailsRatherThanPassOverAnUnparsableSnapshotThatMentionsAListedNote) {
  const std::string deep = std::string(100'000, '[') + std::string(100'000, ']');
  // The text stops right after a key, so a case can add a value and a closing brace; used alone,
  // it is the snapshot that was cut short.
  const std::string notes = R"({"notes":[{"id":"n1","description":"secret"}],"x":)";
  struct Case {
    const char* name;
    std::string text;
    std::optional<std::string> error;  // none: passed over, and the scrub succeeds
  };
  const Case cases[] = {
      {"100,000 nested arrays beside the note", notes + deep + "}",
       "Kunne ikke rense backup: nested deeper than 512 levels"},
      {"100,000 nested arrays without the note", R"({"notes":[],"x":)" + deep + "}", std::nullopt},
      {"cut short after the note", notes, "Kunne ikke rense backup: " + parse_error_of(notes)},
      {"not UTF-8 beside the note", notes + "\"\xff\"}", "Kunne ikke rense backup: the file is not valid UTF-8"},
      {"not JSON without the note", "secret, but no id", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir data;
    const fs::path backups = data / "backups";
    fs::create_directories(backups);
    write_text(backups / "snapshot-5.json", c.text);
    Result<std::uint64_t> count = backup_scrub(data.path(), {"n1"});
    // An error is due only when the text mentions a listed id, since reporting success would then
    // hide a body that was not emptied. Without the id, the damaged file is passed over and not
    // counted.
    if (c.error) {
      ASSERT_FALSE(count.has_value());
      EXPECT_EQ(count.error().message, *c.error);
    } else {
      ASSERT_TRUE(count.has_value()) << count.error().message;
      EXPECT_EQ(*count, 0u);
    }
    // The snapshot keeps its bytes in both outcomes.
    EXPECT_EQ(read_text(backups / "snapshot-5.json"), c.text);
  }
}

TEST(BackupScrub, ReadsALoneSurrogateEscapeAsTheReplacementCharacter) {
  TempDir data;
  const fs::path backups = data / "backups";
  fs::create_directories(backups);
  // Half of a broken emoji in another note's title and in the listed note's body.
  write_text(backups / "snapshot-5.json",
             R"({"notes":[{"id":"n2","title":"party \ud83c","description":"kept \ud83c\udf89 \u00e6 \\ud83c"},)"
             R"({"id":"n1","description":"secret \udc00"}],"canvases":{"n1":"d","n2":"e"}})");
  Result<std::uint64_t> count = backup_scrub(data.path(), {"n1"});
  ASSERT_TRUE(count.has_value()) << count.error().message;
  EXPECT_EQ(*count, 1u);
  EXPECT_EQ(read_text(backups / "snapshot-5.json"),
            "{\"canvases\":{\"n2\":\"e\"},\"notes\":[{\"description\":\"kept \xf0\x9f\x8e\x89 \xc3\xa6 \\\\ud83c\","
            "\"id\":\"n2\",\"title\":\"party \xef\xbf\xbd\"},{\"description\":\"\",\"id\":\"n1\"}]}");
}

TEST(BackupRead, RefusesAFifoAtASnapshotsNameAtOnce) {
  TempDir data;
  const fs::path backups = data / "backups";
  fs::create_directories(backups);
  const fs::path fifo = backups / "snapshot-5.json";
  // Opening a FIFO for reading normally blocks until someone opens it for writing, which nobody
  // does here. finishes_promptly therefore wraps both calls, so that a hang becomes a test
  // failure.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);

  Result<std::optional<std::string>> latest =
      finishes_promptly(fifo, [&] { return backup_latest(data.path(), std::nullopt); });
  ASSERT_FALSE(latest.has_value());
  EXPECT_EQ(latest.error().message, "Kunne ikke læse backup: not a regular file");
  // Reading the latest backup reports the FIFO as an error, but scrubbing passes over it and
  // counts nothing.
  Result<std::uint64_t> count = finishes_promptly(fifo, [&] { return backup_scrub(data.path(), {"n1"}); });
  ASSERT_TRUE(count.has_value()) << count.error().message;
  EXPECT_EQ(*count, 0u);
}

}  // namespace
}  // namespace cairn::backup
