/*
 * Exercises storing drawings as JSON files in a store folder, with numbered versions of each
 * drawing kept in a subfolder per id, all on a real temporary file system. Most tests call the
 * canvas functions with the fixture's data folder, then look both at the returned result and at
 * what lies on disk. Writes and deletes also report through an event sink, which the fixture
 * records so that a test can check what was announced and that a refused call announced nothing.
 * Version names come from a fake clock, so expected file names can be written out in full.
 * Failures are provoked with folders, links and FIFOs at the wrong places, and two tests run
 * threads against one drawing.
 */
#include "drawings/canvas_files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <latch>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "support/fake_clock.h"
#include "support/finishes_promptly.h"
#include "support/temp_dir.h"

namespace cairn::drawings {
namespace {

namespace fs = std::filesystem;
using cairn::testing::finishes_promptly;

// Creates the parent folders itself, so a test can plant a file before any canvas function has
// made the store. The bytes are written by length, so an embedded NUL survives, and the stream
// closes on return, leaving the whole text on disk for the next call.
void put_file(const fs::path& path, std::string_view bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// A file that cannot be opened reads as an empty string, so a comparison with non-empty text also
// proves that the file exists.
std::string file_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Subfolders and stray temporary files are included, which lets a comparison with an exact set
// prove that nothing else was left behind. A missing folder throws and so fails the test.
std::set<std::string> names_in(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
  return names;
}

// The one temporary file written for `path` that is still beside it, or an empty path.
fs::path temp_file_of(const fs::path& path) {
  const std::string prefix = path.filename().string() + ".tmp-";
  fs::path found;
  for (const auto& entry : fs::directory_iterator(path.parent_path())) {
    if (!entry.path().filename().string().starts_with(prefix)) continue;
    // A second match gives an empty path as well, so a caller that reads the result gets empty
    // text and its comparison fails instead of picking one of the two files.
    if (!found.empty()) return {};
    found = entry.path();
  }
  return found;
}

// GoogleTest builds a new fixture object for each test, so folder, clock and recorded events start
// afresh every time. The data folder is named but not created here, which lets tests check whether
// a call creates it.
class CanvasFilesTest : public ::testing::Test {
 protected:
  fs::path data() const { return dir_ / "appdata"; }
  fs::path drawings() const { return data() / "drawings"; }
  fs::path versions(std::string_view id) const { return drawings() / "versions" / id; }

  // The returned function holds a pointer to the fixture and appends without a lock. The test that
  // writes from several threads therefore passes an empty sink instead.
  CanvasEventSink sink() {
    return [this](const ordered_json& payload) { events_.push_back(payload); };
  }

  testing::TempDir dir_;
  // Milliseconds since the epoch, and the source of names such as 1700000000000.json in the tests
  // that do not set the clock themselves.
  testing::FakeClock clock_{1'700'000'000'000};
  std::vector<ordered_json> events_;
};

TEST(DrawingId, AcceptsOnlyShortAsciiWordCharacters) {
  struct Case {
    const char* name;
    std::string id;
    bool valid;
  };
  // The id becomes a file name and a folder name, so a dot, a slash or ".." must not pass. The
  // length limit counts bytes: 128 is accepted and 129 is not. The non-ASCII letter is two bytes
  // in UTF-8, neither of them in the ASCII range.
  const Case cases[] = {
      {"every allowed kind", "Az09_-", true},
      {"128 bytes", std::string(128, 'a'), true},
      {"129 bytes", std::string(129, 'a'), false},
      {"empty", "", false},
      {"dot", "a.b", false},
      {"space", "a b", false},
      {"slash", "a/b", false},
      {"parent folder", "..", false},
      {"non-ASCII letter", "\xc3\xa6", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(is_valid_drawing_id(c.id), c.valid);
  }
}

TEST(CanvasVersionEntry, WritesAtThenSize) {
  // Comparing the dumped text fixes the key order as well as the values, since ordered_json keeps
  // keys in the order they were inserted.
  ordered_json list = serialize_canvas_versions({{.at = 1700000000123, .size = 42}, {.at = 5, .size = 0}});
  EXPECT_EQ(list.dump(), R"([{"at":1700000000123,"size":42},{"at":5,"size":0}])");
}

TEST_F(CanvasFilesTest, WriteStoresTextAndTellsEveryWindow) {
  ASSERT_TRUE(canvas_file_write(data(), "drawings", "n1", R"({"elements":[]})", "main", sink()));
  // This text is not valid JSON, yet it is stored and announced as it stands: the drawing's
  // content is handled as a plain string.
  ASSERT_TRUE(canvas_file_write(data(), "drawings", "n1", "second", "canvas-n1", sink()));

  EXPECT_EQ(file_text(drawings() / "n1.json"), "second");
  // The exact set shows that no temporary file remains and that a plain write does not create the
  // versions folder.
  EXPECT_EQ(names_in(drawings()), std::set<std::string>{"n1.json"});
  // The mask drops the set-id and sticky bits, leaving the nine access bits to compare with 0700.
  EXPECT_EQ((fs::status(drawings()).permissions() & fs::perms::all), fs::perms::owner_all);
  ASSERT_EQ(events_.size(), 2u);
  EXPECT_EQ(events_[0], (ordered_json{{"noteId", "n1"}, {"json", R"({"elements":[]})"}, {"from", "main"}}));
  EXPECT_EQ(events_[1], (ordered_json{{"noteId", "n1"}, {"json", "second"}, {"from", "canvas-n1"}}));

  // The development store is a separate folder.
  ASSERT_TRUE(canvas_file_write(data(), "drawings-dev", "n1", "dev", "main", sink()));
  EXPECT_EQ(file_text(data() / "drawings-dev" / "n1.json"), "dev");
  EXPECT_EQ(file_text(drawings() / "n1.json"), "second");
}

TEST_F(CanvasFilesTest, ReadAllTakesOnlyDrawingFiles) {
  // The store does not exist yet: reading it gives an empty object, not an error, and creates the
  // folder on the way.
  Result<ordered_json> empty = canvas_files_read_all(data(), "drawings");
  ASSERT_TRUE(empty) << empty.error().message;
  EXPECT_EQ(empty->dump(), "{}");
  EXPECT_TRUE(fs::is_directory(drawings()));

  put_file(drawings() / "a.json", "A");
  put_file(drawings() / "b-1.json", "{}");
  // The explicit length of 3 is needed, because a string built from the bare literal would end at
  // the NUL and hold just "x".
  put_file(drawings() / "nul.json", std::string("x\0y", 3));
  put_file(drawings() / "notes.JSON", "upper case extension");
  put_file(drawings() / "x.json.tmp", "half written");
  put_file(drawings() / "y.json.tmp-4f1c09a2d3b87e65", "half written");
  put_file(drawings() / "a.b.json", "dot in stem");
  // These bytes are not UTF-8. If the file were taken into the result, dump() below would throw on
  // it.
  put_file(drawings() / "bad.json", "\xff\xfe");
  put_file(drawings() / "versions" / "a" / "1.json", "a version");
  // A folder whose name fits the pattern for a drawing must be passed over without failing the
  // whole read.
  fs::create_directories(drawings() / "dir.json");

  Result<ordered_json> all = canvas_files_read_all(data(), "drawings");
  ASSERT_TRUE(all) << all.error().message;
  // Parsing into plain json sorts the keys, so the comparison does not depend on the order in
  // which the folder happens to list its files.
  EXPECT_EQ(json::parse(all->dump()), (json{{"a", "A"}, {"b-1", "{}"}, {"nul", std::string("x\0y", 3)}}));
}

TEST_F(CanvasFilesTest, DeleteRemovesFileAndVersionsAndSendsNull) {
  ASSERT_TRUE(canvas_file_write(data(), "drawings", "n1", "text", "main", sink()));
  ASSERT_TRUE(canvas_version_save(data(), "drawings", "n1", "v", clock_));
  ASSERT_TRUE(canvas_file_write(data(), "drawings", "n2", "other", "main", sink()));
  // Drops the events of the two writes above, so that indexes 0 and 1 below belong to the two
  // deletes.
  events_.clear();

  ASSERT_TRUE(canvas_file_delete(data(), "drawings", "n1", "canvas-n1", sink()));
  EXPECT_FALSE(fs::exists(drawings() / "n1.json"));
  EXPECT_FALSE(fs::exists(versions("n1")));
  EXPECT_EQ(file_text(drawings() / "n2.json"), "other");

  // A drawing that never existed is deleted all the same and still announced.
  ASSERT_TRUE(canvas_file_delete(data(), "drawings", "never", "main", sink()));
  ASSERT_EQ(events_.size(), 2u);
  // A null in place of the text is what tells a delete from a write; both carry the same three
  // keys.
  EXPECT_EQ(events_[0], (ordered_json{{"noteId", "n1"}, {"json", nullptr}, {"from", "canvas-n1"}}));
  EXPECT_EQ(events_[1], (ordered_json{{"noteId", "never"}, {"json", nullptr}, {"from", "main"}}));
}

TEST_F(CanvasFilesTest, FailedDeleteKeepsVersionsAndSendsNothing) {
  ASSERT_TRUE(canvas_version_save(data(), "drawings", "n1", "v", clock_));
  // A non-empty folder at the drawing's name cannot be unlinked as a file, even by root. The
  // versions must survive this, so they may be removed only after the drawing itself is gone.
  fs::create_directories(drawings() / "n1.json" / "inside");

  Result<void> deleted = canvas_file_delete(data(), "drawings", "n1", "main", sink());
  ASSERT_FALSE(deleted);
  EXPECT_EQ(deleted.error().message, "Kunne ikke slette tegningen: Is a directory");
  EXPECT_TRUE(fs::exists(versions("n1") / "1700000000000.json"));
  EXPECT_TRUE(events_.empty());
}

TEST_F(CanvasFilesTest, EventFailureDoesNotFailTheWrite) {
  // The file has already changed when the event goes out, so an exception from the sink must not
  // turn the result into a failure.
  CanvasEventSink throwing = [](const json&) { throw std::runtime_error("no window"); };
  EXPECT_TRUE(canvas_file_write(data(), "drawings", "n1", "text", "main", throwing));
  EXPECT_TRUE(canvas_file_delete(data(), "drawings", "n1", "main", throwing));
  // Calling an empty std::function would throw std::bad_function_call; a write without a sink has
  // to succeed all the same.
  EXPECT_TRUE(canvas_file_write(data(), "drawings", "n2", "text", "main", CanvasEventSink()));
  EXPECT_EQ(file_text(drawings() / "n2.json"), "text");
}

TEST_F(CanvasFilesTest, FailedRenameLeavesTmpAndOldContent) {
  // A non-empty folder at the final name cannot be replaced by a file, whoever runs the test.
  put_file(drawings() / "n1.json" / "old", "old content");
  Result<void> written = canvas_file_write(data(), "drawings", "n1", "new", "main", sink());
  ASSERT_FALSE(written);
  const fs::path file = drawings() / "n1.json";
  EXPECT_EQ(written.error().message, "Kunne ikke gemme tegningen: Is a directory");
  // The temporary file holds the complete new text, which shows that the write had finished and
  // the rename was the step that failed.
  EXPECT_EQ(file_text(temp_file_of(file)), "new");
  EXPECT_EQ(file_text(file / "old"), "old content");
  EXPECT_TRUE(events_.empty());

  // The stray temporary file is not a drawing.
  Result<ordered_json> all = canvas_files_read_all(data(), "drawings");
  ASSERT_TRUE(all);
  // The folder named n1.json is passed over here too, so the result is empty.
  EXPECT_EQ(all->dump(), "{}");
}

TEST_F(CanvasFilesTest, VersionSavePassesOverNamesThatAreTaken) {
  // Whatever holds a version's name, a folder or an earlier version, keeps it; the new version takes
  // the next free millisecond.
  put_file(versions("n1") / "1700000000000.json" / "old", "old version");
  put_file(versions("n1") / "1700000000001.json", "earlier");
  ASSERT_TRUE(canvas_version_save(data(), "drawings", "n1", "new", clock_));

  EXPECT_EQ(file_text(versions("n1") / "1700000000000.json" / "old"), "old version");
  EXPECT_EQ(file_text(versions("n1") / "1700000000001.json"), "earlier");
  // The clock stands at ...000, which the folder holds, and ...001 is held by the earlier file, so
  // the save ends up at ...002.
  Result<std::string> saved = canvas_version_read(data(), "drawings", "n1", 1700000000002);
  ASSERT_TRUE(saved) << saved.error().message;
  EXPECT_EQ(*saved, "new");
  EXPECT_EQ(names_in(versions("n1")),
            (std::set<std::string>{"1700000000000.json", "1700000000001.json", "1700000000002.json"}));
}

TEST_F(CanvasFilesTest, VersionSaveFailureGivesTheSystemsReason) {
  // A version folder where nothing can be created, not even by root.
  fs::create_directories(versions("n1").parent_path());
  // The link leads to an existing folder, so making the versions folder succeeds and the failure
  // comes from creating a file inside /proc.
  fs::create_directory_symlink("/proc", versions("n1"));
  Result<void> saved = canvas_version_save(data(), "drawings", "n1", "v", clock_);
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().message, "Kunne ikke gemme versionen: No such file or directory");
}

TEST_F(CanvasFilesTest, VersionsSavedAtOnceAreAllKeptUntilTheCountRuleRemovesThem) {
  // Every save reads the same millisecond, as saves sent together do on a coarse clock.
  constexpr int kSaves = 35;
  // Holds every thread until all 35 have arrived, so that the saves really compete for the same
  // names.
  std::latch start(kSaves);
  // Each thread writes only its own slot, so no lock is needed, and the slots are read after the
  // join.
  std::vector<std::string> failures(kSaves);
  std::vector<std::thread> threads;
  for (int i = 0; i < kSaves; ++i) {
    threads.emplace_back([&, i] {
      start.arrive_and_wait();
      Result<void> saved = canvas_version_save(data(), "drawings", "n1", "v" + std::to_string(i), clock_);
      if (!saved) failures[i] = saved.error().message;
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(failures, std::vector<std::string>(kSaves));

  Result<std::vector<CanvasVersionEntry>> list = canvas_versions_list(data(), "drawings", "n1");
  ASSERT_TRUE(list) << list.error().message;
  // Of the 35 saves, the count rule leaves 30, so five have been removed by the time all threads
  // are done.
  ASSERT_EQ(list->size(), kKeptDrawingVersions);
  std::set<std::string> texts;
  for (std::size_t i = 0; i < list->size(); ++i) {
    const std::uint64_t at = (*list)[i].at;
    // 35 saves in one millisecond take at most the 35 names from it on.
    EXPECT_GE(at, 1'700'000'000'000u);
    EXPECT_LT(at, 1'700'000'000'035u);
    if (i > 0) {
      // Strictly falling numbers show both the newest-first order and that no two versions share a
      // millisecond.
      EXPECT_LT(at, (*list)[i - 1].at);
    }
    Result<std::string> text = canvas_version_read(data(), "drawings", "n1", at);
    ASSERT_TRUE(text) << text.error().message;
    texts.insert(*text);
  }
  // As many different texts as versions means that no save overwrote another's file or was stored
  // twice.
  EXPECT_EQ(texts.size(), kKeptDrawingVersions);
  for (const std::string& text : texts) EXPECT_TRUE(text.starts_with("v")) << text;
  EXPECT_EQ(names_in(versions("n1")).size(), kKeptDrawingVersions);
}

TEST_F(CanvasFilesTest, VersionsAreListedNewestFirstAndReadBack) {
  Result<std::vector<CanvasVersionEntry>> none = canvas_versions_list(data(), "drawings", "n1");
  ASSERT_TRUE(none) << none.error().message;
  EXPECT_TRUE(none->empty());
  // Listing a drawing without versions creates its folder and returns an empty list.
  EXPECT_TRUE(fs::is_directory(versions("n1")));

  clock_.set_unix_ms(1000);
  ASSERT_TRUE(canvas_version_save(data(), "drawings", "n1", "first", clock_));
  clock_.set_unix_ms(3000);
  ASSERT_TRUE(canvas_version_save(data(), "drawings", "n1", "third!", clock_));
  // The clock steps back on purpose, so that the list can be in order only if it is sorted by
  // number and not by time of saving.
  clock_.set_unix_ms(2000);
  ASSERT_TRUE(canvas_version_save(data(), "drawings", "n1", "2nd", clock_));
  // The same millisecond again: the version is kept beside the first, at the next free millisecond.
  ASSERT_TRUE(canvas_version_save(data(), "drawings", "n1", "second", clock_));
  // A clock before the epoch saves at 0.
  clock_.set_unix_ms(-5);
  // An empty text is a version like any other, listed with size 0.
  ASSERT_TRUE(canvas_version_save(data(), "drawings", "n1", "", clock_));

  Result<std::vector<CanvasVersionEntry>> list = canvas_versions_list(data(), "drawings", "n1");
  ASSERT_TRUE(list) << list.error().message;
  // The sizes tell the two saves at 2000 apart: "2nd" has 3 bytes and keeps 2000, while "second"
  // has 6 and moved to 2001.
  const std::vector<CanvasVersionEntry> expected = {{.at = 3000, .size = 6},
                                                    {.at = 2001, .size = 6},
                                                    {.at = 2000, .size = 3},
                                                    {.at = 1000, .size = 5},
                                                    {.at = 0, .size = 0}};
  EXPECT_EQ(*list, expected);

  Result<std::string> second = canvas_version_read(data(), "drawings", "n1", 2001);
  ASSERT_TRUE(second) << second.error().message;
  EXPECT_EQ(*second, "second");

  Result<std::string> missing = canvas_version_read(data(), "drawings", "n1", 42);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "Kunne ikke læse versionen: No such file or directory");
}

TEST_F(CanvasFilesTest, ListingTakesOnlyNumberedJsonFiles) {
  // The stem is read as an unsigned 64-bit number, where a leading plus and leading zeros are
  // allowed: "+5" counts as 5 and "007" as 7.
  put_file(versions("n1") / "+5.json", "plus");
  put_file(versions("n1") / "007.json", "seven");
  put_file(versions("n1") / "abc.json", "letters");
  put_file(versions("n1") / "9.json.tmp", "half written");
  put_file(versions("n1") / "10.json.tmp-4f1c09a2d3b87e65", "half written");
  put_file(versions("n1") / "8.JSON", "upper case");
  put_file(versions("n1") / "+.json", "sign alone");
  put_file(versions("n1") / "-3.json", "negative");
  // This is 2^64, one more than 64 bits can hold, so the file is ignored and not wrapped round to
  // 0. The next name is 2^64 - 1 and still fits.
  put_file(versions("n1") / "18446744073709551616.json", "too large");
  put_file(versions("n1") / "18446744073709551615.json", "largest");

  Result<std::vector<CanvasVersionEntry>> list = canvas_versions_list(data(), "drawings", "n1");
  ASSERT_TRUE(list) << list.error().message;
  // The order is numeric: compared as text, "7" would come before "18446744073709551615" in a
  // newest-first list.
  const std::vector<CanvasVersionEntry> expected = {
      {.at = 18446744073709551615ull, .size = 7}, {.at = 7, .size = 5}, {.at = 5, .size = 4}};
  EXPECT_EQ(*list, expected);

  // "+5.json" and "5.json" are both the version at 5.
  put_file(versions("n1") / "5.json", "five");
  list = canvas_versions_list(data(), "drawings", "n1");
  ASSERT_TRUE(list);
  ASSERT_EQ(list->size(), 4u);
  // Both entries at 5 are checked by number alone, so the test does not depend on which of the two
  // names comes first.
  EXPECT_EQ((*list)[2].at, 5u);
  EXPECT_EQ((*list)[3].at, 5u);
}

TEST_F(CanvasFilesTest, VersionSaveKeepsTheNewestThirty) {
  // Neither this file nor the next has a version's name, so they must not count towards the thirty
  // and must not be pruned.
  put_file(versions("n1") / "abc.json", "not a version");
  put_file(versions("n1") / "1.json.tmp", "stray");
  // Saves at 1000 to 1030 make 31 versions. The last save goes one over the limit and removes the
  // lowest, 1000.
  for (int i = 0; i < 31; ++i) {
    clock_.set_unix_ms(1000 + i);
    ASSERT_TRUE(canvas_version_save(data(), "drawings", "n1", "v" + std::to_string(i), clock_));
  }

  Result<std::vector<CanvasVersionEntry>> list = canvas_versions_list(data(), "drawings", "n1");
  ASSERT_TRUE(list);
  ASSERT_EQ(list->size(), 30u);
  EXPECT_EQ(list->front().at, 1030u);
  EXPECT_EQ(list->back().at, 1001u);
  EXPECT_FALSE(fs::exists(versions("n1") / "1000.json"));
  EXPECT_TRUE(fs::exists(versions("n1") / "abc.json"));
  EXPECT_TRUE(fs::exists(versions("n1") / "1.json.tmp"));

  // An old planted version is pruned too, by its own name.
  put_file(versions("n1") / "+5.json", "old");
  // The folder now holds 30 versions and the planted one, so this save makes 32 and two must go: 5
  // and 1001. Pruning has to delete by the name found in the folder, as a name rebuilt from the
  // number, "5.json", would miss "+5.json".
  clock_.set_unix_ms(1031);
  ASSERT_TRUE(canvas_version_save(data(), "drawings", "n1", "v31", clock_));
  EXPECT_FALSE(fs::exists(versions("n1") / "+5.json"));
  EXPECT_FALSE(fs::exists(versions("n1") / "1001.json"));
  EXPECT_TRUE(fs::exists(versions("n1") / "1002.json"));
}

TEST_F(CanvasFilesTest, SizeLimitIsSixtyFourMebibytes) {
  // NOLINTNEXTLINE(bugprone-string-constructor): exactly the 64 MiB limit, as meant.
  const std::string largest(67'108'864, 'x');
  // NOLINTNEXTLINE(bugprone-string-constructor): one byte over the 64 MiB limit, as meant.
  const std::string too_large(67'108'865, 'x');

  // The empty sink keeps this accepted write out of the recorded events, so the check at the end
  // speaks for the refused calls alone.
  ASSERT_TRUE(canvas_file_write(data(), "drawings", "n1", largest, "main", CanvasEventSink()));
  EXPECT_EQ(fs::file_size(drawings() / "n1.json"), 67'108'864u);
  ASSERT_TRUE(canvas_version_save(data(), "drawings", "n1", largest, clock_));
  EXPECT_EQ(fs::file_size(versions("n1") / "1700000000000.json"), 67'108'864u);

  Result<void> write = canvas_file_write(data(), "drawings", "n1", too_large, "main", sink());
  ASSERT_FALSE(write);
  EXPECT_EQ(write.error().message, "Tegningen er for stor til at blive gemt");
  Result<void> save = canvas_version_save(data(), "drawings", "n2", too_large, clock_);
  ASSERT_FALSE(save);
  EXPECT_EQ(save.error().message, "Tegningen er for stor til at blive gemt");
  // The size is checked before anything touches the disk, so a refused save does not even leave an
  // empty versions folder.
  EXPECT_FALSE(fs::exists(versions("n2")));
  EXPECT_TRUE(events_.empty());
}

TEST_F(CanvasFilesTest, RefusesBadArgumentsInOrder) {
  // NOLINTNEXTLINE(bugprone-string-constructor): one byte over the 64 MiB limit, as meant.
  const std::string too_large(67'108'865, 'x');
  struct Case {
    const char* name;
    // Each call is wrapped in a function so that it runs in the loop below, under its own trace
    // name, and not while the table is being built.
    std::function<Result<void>()> call;
    std::string message;
  };
  // Where a case breaks two rules at once, the message shows which is checked first. A write
  // checks the id before the size and before the store, while a version save checks the size
  // first, then the id, then the store.
  const Case cases[] = {
      {"write: id before size", [&] { return canvas_file_write(data(), "drawings", "a.b", too_large, "m", sink()); },
       "Ugyldigt tegnings-id"},
      {"write: id before store", [&] { return canvas_file_write(data(), "notes", "", "x", "m", sink()); },
       "Ugyldigt tegnings-id"},
      {"write: store", [&] { return canvas_file_write(data(), "Drawings", "n1", "x", "m", sink()); },
       "Ukendt tegningsmappe"},
      {"delete: bad id", [&] { return canvas_file_delete(data(), "drawings", "a b", "m", sink()); },
       "Ugyldigt tegnings-id"},
      {"delete: store", [&] { return canvas_file_delete(data(), "drawings/", "n1", "m", sink()); },
       "Ukendt tegningsmappe"},
      {"save: size before id",
       [&] { return canvas_version_save(data(), "notes", std::string(129, 'a'), too_large, clock_); },
       "Tegningen er for stor til at blive gemt"},
      {"save: id before store", [&] { return canvas_version_save(data(), "notes", "a.b", "x", clock_); },
       "Ugyldigt tegnings-id"},
      {"save: store", [&] { return canvas_version_save(data(), "", "n1", "x", clock_); }, "Ukendt tegningsmappe"},
      {"no data folder",
       [&] { return canvas_file_write(Error{"HOME is not set"}, "drawings", "n1", "x", "m", sink()); },
       "Kunne ikke finde appens mappe: HOME is not set"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Result<void> result = c.call();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message, c.message);
  }

  Result<ordered_json> all = canvas_files_read_all(data(), "drawings-test");
  ASSERT_FALSE(all);
  EXPECT_EQ(all.error().message, "Ukendt tegningsmappe");
  Result<std::vector<CanvasVersionEntry>> list = canvas_versions_list(data(), "drawings", "");
  ASSERT_FALSE(list);
  EXPECT_EQ(list.error().message, "Ugyldigt tegnings-id");
  // Both the store and the id are wrong here, and the id is the one reported.
  Result<std::string> read = canvas_version_read(data(), "x", "a.b", 1);
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().message, "Ugyldigt tegnings-id");

  // None of the refused calls has created even the data folder, so the arguments are checked
  // before any folder is made.
  EXPECT_FALSE(fs::exists(data()));
  EXPECT_TRUE(events_.empty());
}

TEST_F(CanvasFilesTest, ReportsFoldersThatCannotBeCreated) {
  // A plain file in the path makes creating the folders fail for every user, root included, which
  // removing permissions would not do.
  put_file(data(), "a file where the data folder should be");
  Result<void> written = canvas_file_write(data(), "drawings", "n1", "x", "m", sink());
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().message, "Kunne ikke oprette tegningsmappen: Not a directory");
  // The file has to go before the next step, which needs a real folder at the same path.
  fs::remove(data());

  put_file(drawings() / "versions", "a file where the versions should be");
  Result<std::vector<CanvasVersionEntry>> list = canvas_versions_list(data(), "drawings", "n1");
  ASSERT_FALSE(list);
  EXPECT_EQ(list.error().message, "Kunne ikke oprette mappen til versioner: Not a directory");
}

TEST_F(CanvasFilesTest, ConcurrentWritesOfOneDrawingLeaveOneWritersWholeText) {
  constexpr int kWriters = 8;
  constexpr int kWritesEach = 12;
  // Large enough that a write takes several system calls, so that shared temporary files would mix.
  constexpr std::size_t kBytes = std::size_t{256} * 1024;
  // Each writer's text is a single letter repeated, 'a' for writer 0 to 'h' for writer 7, so one
  // character that differs from the first betrays a mix of two writers.
  const auto text_of = [](int writer) { return std::string(kBytes, static_cast<char>('a' + writer)); };
  // Written before the threads start, so that every read finds the drawing and a missing one
  // counts as an error.
  ASSERT_TRUE(canvas_file_write(data(), "drawings", "n1", text_of(0), "main", CanvasEventSink()));

  std::atomic<int> refused{0};
  std::atomic<int> mixed_reads{0};
  std::vector<std::thread> threads;
  for (int writer = 0; writer < kWriters; ++writer) {
    threads.emplace_back([&, writer] {
      for (int i = 0; i < kWritesEach; ++i) {
        if (!canvas_file_write(data(), "drawings", "n1", text_of(writer), "main", CanvasEventSink())) ++refused;
        Result<ordered_json> all = canvas_files_read_all(data(), "drawings");
        // A failed read or a missing drawing becomes an empty string, which the size check on the
        // next line counts as a bad read.
        const std::string read = all && all->contains("n1") ? (*all)["n1"].get<std::string>() : std::string();
        // The size must be compared first: front() on an empty string is undefined, and the short
        // circuit keeps it from being reached.
        if (read.size() != kBytes || read.find_first_not_of(read.front()) != std::string::npos) ++mixed_reads;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();

  EXPECT_EQ(refused.load(), 0);
  EXPECT_EQ(mixed_reads.load(), 0);
  const std::string final_text = file_text(drawings() / "n1.json");
  ASSERT_EQ(final_text.size(), kBytes);
  EXPECT_EQ(final_text.find_first_not_of(final_text.front()), std::string::npos);
  EXPECT_GE(final_text.front(), 'a');
  // The upper bound is 'i' and is excluded, as the last of the eight writers uses 'h'.
  EXPECT_LT(final_text.front(), 'a' + kWriters);
  // After 97 writes, one at first and 8 times 12 from the threads, no temporary file may remain.
  EXPECT_EQ(names_in(drawings()), (std::set<std::string>{"n1.json"}));
}

TEST_F(CanvasFilesTest, NeverWritesThroughAPlantedLink) {
  testing::TempDir elsewhere;
  struct Case {
    const char* name;
    fs::path planted;
    std::function<Result<void>()> call;
    fs::path written;
  };
  // The first two links sit at a fixed temporary name beside the target, which the save must
  // neither use nor remove. The third sits at the version's own name, so the save treats that name
  // as taken and moves on by one millisecond to ...001.
  const Case cases[] = {
      {"drawing", drawings() / "n1.json.tmp",
       [&] { return canvas_file_write(data(), "drawings", "n1", "new", "main", CanvasEventSink()); },
       drawings() / "n1.json"},
      {"version", versions("n1") / "1700000000000.json.tmp",
       [&] { return canvas_version_save(data(), "drawings", "n1", "new", clock_); },
       versions("n1") / "1700000000000.json"},
      {"version's own name", versions("n2") / "1700000000000.json",
       [&] { return canvas_version_save(data(), "drawings", "n2", "new", clock_); },
       versions("n2") / "1700000000001.json"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::create_directories(c.planted.parent_path());
    // The link's target does not exist, so a plain create that follows links would make a new file
    // in the other folder. That is why an empty folder at the end is enough proof.
    fs::create_symlink(elsewhere / c.name, c.planted);
    Result<void> result = c.call();
    ASSERT_TRUE(result) << result.error().message;
    EXPECT_EQ(file_text(c.written), "new");
    EXPECT_TRUE(fs::is_symlink(c.planted));
    EXPECT_TRUE(fs::is_empty(elsewhere.path()));
  }
}

TEST_F(CanvasFilesTest, RefusesAFifoAtADrawingsNameAtOnce) {
  put_file(drawings() / "n2.json", "other");
  fs::create_directories(versions("n1"));
  const fs::path drawing_fifo = drawings() / "n1.json";
  const fs::path version_fifo = versions("n1") / "5.json";
  // Opening a FIFO for reading normally blocks until something opens it for writing, and nothing
  // does so here, so a plain open would hang.
  ASSERT_EQ(::mkfifo(drawing_fifo.c_str(), 0600), 0);
  ASSERT_EQ(::mkfifo(version_fifo.c_str(), 0600), 0);

  Result<ordered_json> all = finishes_promptly(drawing_fifo, [&] { return canvas_files_read_all(data(), "drawings"); });
  ASSERT_TRUE(all) << all.error().message;
  // Reading all drawings passes over the FIFO and still returns the other drawing, whereas reading
  // one version by number, below, reports it as an error.
  EXPECT_EQ(all->dump(), R"({"n2":"other"})");
  Result<std::string> version =
      finishes_promptly(version_fifo, [&] { return canvas_version_read(data(), "drawings", "n1", 5); });
  ASSERT_FALSE(version);
  EXPECT_EQ(version.error().message, "Kunne ikke læse versionen: not a regular file");
}

}  // namespace
}  // namespace cairn::drawings
