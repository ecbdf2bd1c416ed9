// The semantic worker as a real thread on real database files, with test models.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <thread>

#include "base/language.h"
#include "base/log.h"
#include "failing_writes_vfs.h"
#include "fake_models.h"
#include "semantic/index_db.h"
#include "semantic/indexing.h"
#include "semantic/semantic_handle.h"
#include "semantic/status.h"
#include "support/fake_clock.h"
#include "support/temp_dir.h"

namespace cairn::semantic {
namespace {

using ::testing::Contains;
using testing::FakeFactory;
using ::testing::HasSubstr;

// Fixture that runs the worker on files in a temp folder, with a fake model factory and a fake
// clock. Tests send requests through the handle, use barrier or wait_for_state to let the worker
// catch up, and then look at the file through connections of their own. Anything the worker takes
// at its start, such as factory_, db_ or a held load, has to be set before start is called.
class WorkerTest : public ::testing::Test {
 protected:
  // The language is shared by the whole process and some tests switch it to Danish. Resetting it
  // here also covers a test that an ASSERT ended early, so the next one gets its English messages.
  ~WorkerTest() override { set_language("en"); }

  SemanticHandle start(std::chrono::milliseconds idle_unload = std::chrono::seconds(180)) {
    return start_on(db_, idle_unload);
  }

  SemanticHandle start_on(const std::filesystem::path& db,
                          std::chrono::milliseconds idle_unload = std::chrono::seconds(180)) {
    return start_with(db, options(idle_unload));
  }

  // The retry delays are cut to between 20 and 100 ms so that tests of a file that can't be opened
  // recover quickly. factory_ is copied at this call, so replacing it later doesn't reach a worker
  // already started. The clock goes in as a plain pointer, so the fixture must outlive the handle,
  // as it does when the handle is a local in the test body.
  WorkerOptions options(std::chrono::milliseconds idle_unload = std::chrono::seconds(180)) {
    return WorkerOptions{.factory = factory_,
                         .idle_unload = idle_unload,
                         .open_retry_first = std::chrono::milliseconds(20),
                         .open_retry_max = std::chrono::milliseconds(100),
                         .clock = &clock_};
  }

  // ASSERT macros can't be used in a function that returns a value, so a failed start is recorded
  // with EXPECT before the value is taken.
  SemanticHandle start_with(const std::filesystem::path& db, const WorkerOptions& options) {
    auto handle = start_semantic_worker(db, cache_, options);
    EXPECT_TRUE(handle.has_value());
    return std::move(handle).value();
  }

  // Requests are served in order: once a reply comes, every earlier request is done.
  static void barrier(const SemanticHandle& handle) { (void)get_semantic_clusters(handle); }

  // Polls for up to 3000 * 10 ms, about 30 seconds, and then returns whatever state it finds, so
  // that a failing EXPECT_EQ prints the actual state. A state that lasts less than one pause can
  // be missed, so wait only for states that stay.
  static std::string wait_for_state(const SemanticHandle& handle, std::string_view state) {
    for (int attempt = 0; attempt < 3000; ++attempt) {
      const auto current = handle.status().get();
      if (current.state == state) return current.state;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return handle.status().get().state;
  }

  // A separate read-only connection sees only what the worker has committed, so call barrier
  // before reading through it.
  sqlite::Connection open_db() { return open_semantic_db_readonly(db_).value(); }

  std::vector<std::string> matches(const std::string& word) { return matches_in(db_, word); }

  // Returns the ids of the notes whose full-text entry matches, sorted so that they can be
  // compared with a fixed list. The join goes by rowid: an entry whose note is gone is dropped,
  // while one left on a reused rowid shows up under the new note.
  static std::vector<std::string> matches_in(const std::filesystem::path& db, const std::string& word) {
    auto connection = open_semantic_db_readonly(db).value();
    auto query = connection.prepare(
        "SELECT n.id FROM notes_fts JOIN notes n ON notes_fts.rowid = n.rowid WHERE notes_fts MATCH ?1 ORDER BY n.id");
    EXPECT_TRUE(query.has_value());
    (void)query->bind(1, word);
    std::vector<std::string> ids;
    while (query->step().value()) ids.push_back(query->column_text(0));
    return ids;
  }

  std::int64_t count(const std::string& sql) { return count_in(db_, sql); }

  // Reads the first column of the first row, so the query must give at least one row. COUNT(*)
  // does so even on an empty table; a plain SELECT fails the expectation when nothing matches.
  static std::int64_t count_in(const std::filesystem::path& db, const std::string& sql) {
    auto connection = open_semantic_db_readonly(db).value();
    auto query = connection.prepare(sql);
    EXPECT_TRUE(query.has_value()) << sql;
    EXPECT_TRUE(query->step().value());
    return query->column_int64(0);
  }

  // Must stay the first member: the two paths below are built from it, and it is destroyed after
  // them. The "data" folder isn't made here, so a test that needs a file before the worker starts
  // creates the folder itself.
  cairn::testing::TempDir temp_;
  std::filesystem::path db_ = temp_ / "data" / "semantic-index.sqlite3";
  std::filesystem::path cache_ = temp_ / "data" / "semantic-model-cache";
  std::shared_ptr<FakeFactory> factory_ = std::make_shared<FakeFactory>();
  cairn::testing::FakeClock clock_;
};

// Damages the schema behind the worker's back; its next statement reloads the schema and meets it.
void corrupt_schema(const std::filesystem::path& db) {
  // A second connection makes the change, so the worker's own connection still holds the old
  // schema in memory.
  auto second = sqlite::Connection::open(db.string(), SQLITE_OPEN_READWRITE).value();
  auto version = second.prepare("PRAGMA schema_version").value();
  ASSERT_TRUE(version.step().value());
  // SQLite compares this number with the one it cached and parses the schema again when they
  // differ. Without the step up, the worker could go on with its cached schema and not notice the
  // damage.
  const auto next_version = version.column_int64(0) + 1;
  // The stored CREATE TABLE text stops after its opening bracket, so it can't be parsed on the
  // reload. writable_schema has to be on before sqlite_master accepts the update.
  ASSERT_TRUE(
      second
          .execute("PRAGMA writable_schema = ON; UPDATE sqlite_master SET sql = 'CREATE TABLE "
                   "deleted_note_tombstones (' WHERE name = 'deleted_note_tombstones'; PRAGMA schema_version = " +
                   std::to_string(next_version) + "; PRAGMA writable_schema = OFF;")
          .has_value());
}

TEST_F(WorkerTest, IndexedNotesAreStoredOnceAndUnchangedNotesAreNotEmbeddedAgain) {
  const auto handle = start();
  ASSERT_TRUE(send_index_request(handle, "n1", "Fugle", "Solsorten synger om morgenen.", 10).has_value());
  // Same title and content with a later time: the stored time moves from 10 to 20, but the model
  // isn't called again.
  ASSERT_TRUE(send_index_request(handle, "n1", "Fugle", "Solsorten synger om morgenen.", 20).has_value());
  barrier(handle);
  EXPECT_EQ(factory_->calls->loads, 1);
  EXPECT_EQ(factory_->max_input_tokens, 512u);
  EXPECT_EQ(factory_->calls->embeds, 1);
  EXPECT_EQ(factory_->calls->batch_sizes, std::vector<std::size_t>{8});
  EXPECT_EQ(count("SELECT updated_at FROM notes WHERE id = 'n1'"), 20);
  EXPECT_EQ(count("SELECT COUNT(*) FROM note_embeddings"), 1);
  EXPECT_EQ(handle.status().get().state, "ready");

  // New content no longer agrees with the stored hash, so this one does cost a second embedding.
  ASSERT_TRUE(send_index_request(handle, "n1", "Fugle", "Musvitten synger også.", 30).has_value());
  barrier(handle);
  EXPECT_EQ(factory_->calls->embeds, 2);
}

// The new version of "a" must take its old words out of the full-text index, and the deletion must
// take out those of "b". The note "c" comes after the deletion on purpose: if it gets the rowid of
// "b", an entry left behind would make "pærer" answer with "c".
TEST_F(WorkerTest, FullTextIndexFollowsEveryUpdateAndDelete) {
  const auto handle = start();
  ASSERT_TRUE(send_index_request(handle, "a", "Æbler", "grønne æbler", 1).has_value());
  ASSERT_TRUE(send_index_request(handle, "b", "Pærer", "gule pærer", 1).has_value());
  ASSERT_TRUE(send_index_request(handle, "a", "Æbler", "røde æbler", 2).has_value());
  ASSERT_TRUE(delete_note_index(handle, "b").has_value());
  ASSERT_TRUE(send_index_request(handle, "c", "Blommer", "blå blommer", 3).has_value());  // may take b's rowid
  barrier(handle);
  EXPECT_THAT(matches("grønne"), ::testing::IsEmpty());
  EXPECT_EQ(matches("røde"), std::vector<std::string>{"a"});
  EXPECT_THAT(matches("pærer"), ::testing::IsEmpty());
  EXPECT_EQ(matches("blommer"), std::vector<std::string>{"c"});
  EXPECT_EQ(count("SELECT COUNT(*) FROM notes"), 2);
}

TEST_F(WorkerTest, TombstonesBlockCopiesThatAreNotNewer) {
  // A deletion is stamped with the worker's clock, here 200. The copy dated 200 is then not newer
  // and stays out, while the one dated 201 gets in.
  clock_.set_unix_ms(200);
  const auto handle = start();
  ASSERT_TRUE(send_index_request(handle, "n", "T", "tekst", 100).has_value());
  ASSERT_TRUE(delete_note_index(handle, "n").has_value());
  ASSERT_TRUE(delete_note_index(handle, "never-indexed").has_value());
  ASSERT_TRUE(send_index_request(handle, "n", "T", "gammel", 200).has_value());
  barrier(handle);
  EXPECT_EQ(count("SELECT COUNT(*) FROM notes"), 0);
  // Deleting an id that was never indexed leaves a tombstone too, so that a late copy of it can be
  // held back.
  EXPECT_EQ(count("SELECT COUNT(*) FROM deleted_note_tombstones"), 2);
  ASSERT_TRUE(send_index_request(handle, "n", "T", "ny", 201).has_value());
  barrier(handle);
  EXPECT_EQ(count("SELECT COUNT(*) FROM notes WHERE id = 'n'"), 1);
  // Accepting the newer copy removed the tombstone of "n"; the one for "never-indexed" remains.
  EXPECT_EQ(count("SELECT COUNT(*) FROM deleted_note_tombstones"), 1);
}

TEST_F(WorkerTest, NegativeTimesAreStoredAsZeroAndEmptyBodiesKeepTheirVector) {
  const auto handle = start();
  ASSERT_TRUE(send_index_request(handle, "n", "Titel", "indhold her", -5).has_value());
  barrier(handle);
  EXPECT_EQ(count("SELECT updated_at FROM notes WHERE id = 'n'"), 0);
  EXPECT_EQ(count("SELECT updated_at FROM note_embeddings WHERE note_id = 'n'"), 0);
  // Read before the second request, so that the two counts show the same row before and after it.
  const auto old_hash =
      count("SELECT COUNT(*) FROM note_embeddings WHERE content_hash = '" + content_hash("Titel", "indhold her") + "'");
  // This title and a body that is only a link leave nothing to embed. The model isn't called, and
  // the vector made from the earlier text stays with its old hash.
  ASSERT_TRUE(send_index_request(handle, "n", "Untitled", "https://example.org", 5).has_value());
  barrier(handle);
  EXPECT_EQ(old_hash, 1);
  EXPECT_EQ(
      count("SELECT COUNT(*) FROM note_embeddings WHERE content_hash = '" + content_hash("Titel", "indhold her") + "'"),
      1);
  EXPECT_EQ(factory_->calls->embeds, 1);
}

TEST_F(WorkerTest, ContentHashSeparatesTitleAndContent) {
  // SHA-256 of the bytes 61 62 00 63 and of 61 00 62 63.
  EXPECT_EQ(content_hash("ab", "c"), "6c032e631d39a14d85aff7e319546af701e26c97b57ca95fbfe9c6ba855f67bf");
  EXPECT_NE(content_hash("ab", "c"), content_hash("a", "bc"));
}

TEST_F(WorkerTest, StatusGoesLoadingThenReadyThenIdleAfterAQuietSpell) {
  // Holding the load keeps the worker in "loading" until the test lets go, so that state can be
  // checked without a race.
  factory_->hold_loads();
  const auto handle = start(std::chrono::milliseconds(1000));
  // "loading" while the file opens, then "idle".
  EXPECT_EQ(wait_for_state(handle, "idle"), "idle");
  // A deletion needs no model. If it or the barrier's cluster request asked for one, the held load
  // would leave the barrier waiting.
  ASSERT_TRUE(delete_note_index(handle, "x").has_value());
  barrier(handle);
  EXPECT_EQ(handle.status().get().state, "idle");  // deletes and clusters never load the model
  ASSERT_TRUE(send_index_request(handle, "n", "T", "noget tekst", 1).has_value());
  // Sending only queues the note. Without this wait the status could still read "idle".
  factory_->wait_until_loading();
  EXPECT_EQ(handle.status().get().state, "loading");
  factory_->release_load();
  barrier(handle);  // the note is written with the model loaded, and the quiet spell starts again
  EXPECT_EQ(handle.status().get().state, "ready");
  // Nothing is sent from here on and clock_ is left alone: the second of quiet passes in real
  // time.
  EXPECT_EQ(wait_for_state(handle, "idle"), "idle");
}

TEST_F(WorkerTest, AFailedLoadIsStoredInItsLanguageAndRetriedAfterTwoMinutes) {
  factory_ = std::make_shared<FakeFactory>(testing::embed_by_hashing, "no model files");
  set_language("da");
  // Capture starts before the worker does, so no line of the failing load is missed.
  ScopedLogCapture log;
  const auto handle = start();
  ASSERT_TRUE(send_index_request(handle, "n", "T", "tekst", 1).has_value());
  barrier(handle);
  // The error was put into words when the load failed, so switching to English now must not change
  // the text already stored.
  set_language("en");
  const auto failed = handle.status().get();
  EXPECT_EQ(failed.state, "error");
  EXPECT_EQ(failed.error, "Embedding-model kunne ikke indlæses: no model files");
  EXPECT_THAT(log.lines(), Contains("[Cairn semantic] Embedding-model kunne ikke indlæses: no model files"));

  // One second short of the two minutes: the note is handled, but the model isn't tried again and
  // loads stays at 1.
  clock_.advance(std::chrono::seconds(119));
  ASSERT_TRUE(send_index_request(handle, "n", "T", "anden tekst", 2).has_value());
  barrier(handle);
  EXPECT_EQ(factory_->calls->loads, 1);
  EXPECT_EQ(handle.status().get().state, "error");

  // 119 + 1 = 120 seconds, so the limit itself is enough for a new attempt. It fails as well, and
  // its message is in English because that is the language now.
  clock_.advance(std::chrono::seconds(1));
  ASSERT_TRUE(send_index_request(handle, "n", "T", "tredje tekst", 3).has_value());
  barrier(handle);
  EXPECT_EQ(factory_->calls->loads, 2);
  EXPECT_EQ(handle.status().get().error, "The embedding model couldn't be loaded: no model files");
}

TEST_F(WorkerTest, BadVectorsFailTheIndexingButKeepTheCopy) {
  // Each embed function spoils the answer in its own way, from a vector one value short (383 for
  // 384) to an exception. The exception is logged as "request failed" and the others as "index
  // failed". The barrier after it also shows that the worker thread survives the throw.
  const struct {
    const char* name;
    testing::EmbedFunction embed;
    const char* logged;
  } cases[] = {
      {"wrong dimension",
       [](const std::vector<std::string>& texts) {
         return Result<std::vector<Vector>>(std::vector<Vector>(texts.size(), Vector(383, 1.0f)));
       },
       "[Cairn semantic] index failed: Uventet embedding-dimension: 383"},
      {"zero vector",
       [](const std::vector<std::string>& texts) {
         return Result<std::vector<Vector>>(std::vector<Vector>(texts.size(), Vector(384, 0.0f)));
       },
       "[Cairn semantic] index failed: Embedding-vektor har ugyldig norm."},
      {"model failure",
       [](const std::vector<std::string>&) { return Result<std::vector<Vector>>(Error{"out of memory"}); },
       "[Cairn semantic] index failed: out of memory"},
      {"model throws",
       [](const std::vector<std::string>&) -> Result<std::vector<Vector>> { throw std::runtime_error("bad tensor"); },
       "[Cairn semantic] request failed: bad tensor"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Declared before the handle, so the worker has ended by the time its folder is removed. The
    // fixture's paths are pointed into it, which makes count read this case's file.
    cairn::testing::TempDir folder;
    factory_ = std::make_shared<FakeFactory>(c.embed);
    db_ = folder / "semantic-index.sqlite3";
    cache_ = folder / "cache";
    ScopedLogCapture log;
    const auto handle = start();
    ASSERT_TRUE(send_index_request(handle, "n", "T", "tekst", 1).has_value());
    barrier(handle);
    EXPECT_THAT(log.lines(), Contains(c.logged));
    // The note's text is committed even though its vector is refused, so it can still be found by
    // keyword.
    EXPECT_EQ(count("SELECT COUNT(*) FROM notes"), 1);
    EXPECT_EQ(count("SELECT COUNT(*) FROM note_embeddings"), 0);
  }
}

// Index requests waiting together are written in one transaction. A note whose write fails there is
// written again by itself, so that it alone is lost and its failure is logged as when it comes alone;
// the queue's order still holds: a delete after an index of the same note wins, a later copy replaces
// an earlier one.
TEST_F(WorkerTest, QueuedNotesAreWrittenTogetherAndAFailingNoteFailsAlone) {
  // The tables have to exist before a trigger can be put on them, so the test builds the index
  // first. That connection closes at the end of the statement, before the worker opens the file.
  std::filesystem::create_directories(db_.parent_path());
  ASSERT_TRUE(open_semantic_db(db_)
                  ->execute("CREATE TRIGGER refuse BEFORE INSERT ON notes WHEN NEW.id = 'bad' "
                            "BEGIN SELECT RAISE(ABORT, 'note refused'); END;")
                  .has_value());
  // While "first" waits for its model the worker takes nothing else, so the requests below pile up
  // and are then handled together.
  factory_->hold_loads();
  ScopedLogCapture log;
  const auto handle = start();
  ASSERT_TRUE(send_index_request(handle, "first", "T", "først", 1).has_value());
  factory_->wait_until_loading();  // the others queue up behind it
  ASSERT_TRUE(send_index_request(handle, "a", "T", "kaffe", 1).has_value());
  ASSERT_TRUE(send_index_request(handle, "bad", "T", "kage", 1).has_value());
  ASSERT_TRUE(send_index_request(handle, "c", "T", "te", 1).has_value());
  ASSERT_TRUE(send_index_request(handle, "d", "T", "saft", 1).has_value());
  ASSERT_TRUE(delete_note_index(handle, "d").has_value());
  ASSERT_TRUE(send_index_request(handle, "a", "T", "kakao", 2).has_value());
  factory_->release_load();
  barrier(handle);

  // "first", "a" and "c" remain: "bad" was refused and "d" was deleted after it was indexed.
  EXPECT_EQ(count("SELECT COUNT(*) FROM notes"), 3);
  EXPECT_EQ(count("SELECT COUNT(*) FROM note_embeddings"), 3);
  EXPECT_EQ(matches("kakao"), std::vector<std::string>{"a"});
  EXPECT_THAT(matches("kaffe"), ::testing::IsEmpty());
  EXPECT_EQ(matches("te"), std::vector<std::string>{"c"});
  EXPECT_THAT(matches("saft"), ::testing::IsEmpty());
  // The whole list is compared, not just searched, so a failure logged twice or a failure of the
  // shared transaction would show as an extra line.
  std::vector<std::string> failures;
  for (const std::string& line : log.lines()) {
    if (line.find("failed") != std::string::npos) failures.push_back(line);
  }
  EXPECT_EQ(failures, std::vector<std::string>{"[Cairn semantic] index failed: note refused"});
}

TEST_F(WorkerTest, SenderCutsTitleAndContentByCharacters) {
  const auto handle = start();
  std::string title;
  // The bird is four bytes but one character. Cut at 500 characters the title keeps 499 letters
  // and the whole bird, 503 bytes; a cut at 500 bytes would have left one byte of it.
  for (int i = 0; i < 600; ++i) title += i == 499 ? "\xF0\x9F\x90\xA6" : "a";  // a bird at place 500
  ASSERT_TRUE(send_index_request(handle, "n", title, "x", 1).has_value());
  barrier(handle);
  // Ids without a note are left out of the answer, and an id asked for twice is answered twice, in
  // the order asked.
  const auto notes = read_indexed_notes(handle, {"n", "missing", "n"});
  ASSERT_TRUE(notes.has_value());
  ASSERT_EQ(notes->size(), 2u);
  EXPECT_EQ(notes->at(0).title, title.substr(0, 499) + "\xF0\x9F\x90\xA6");
  EXPECT_EQ(notes->at(1).id, "n");
}

TEST_F(WorkerTest, NoteIdsAreCheckedBeforeAnythingIsSent) {
  const auto handle = start();
  barrier(handle);  // the file exists, so the note read gets as far as the ids
  // In turn: one character over the limit, nothing at all, a letter outside ASCII, and a dot. An
  // id is refused by the call itself, so the error comes back to the sender and not through the
  // log. In the read, one bad id fails the whole call although "ok" is valid.
  for (const std::string& id : {std::string(129, 'a'), std::string(), std::string("\xC3\xA9"), std::string("a.b")}) {
    SCOPED_TRACE(id);
    EXPECT_EQ(send_index_request(handle, id, "t", "c", 1).error().message, "Ugyldigt note-id.");
    EXPECT_EQ(delete_note_index(handle, id).error().message, "Ugyldigt note-id.");
    EXPECT_EQ(read_indexed_notes(handle, {"ok", id}).error().message, "Ugyldigt note-id.");
  }
  // 128 characters is the longest id accepted.
  EXPECT_TRUE(send_index_request(handle, std::string(128, 'Z'), "t", "c", 1).has_value());
}

TEST_F(WorkerTest, AFileThatIsNotADatabaseIsQuarantinedAtStart) {
  std::filesystem::create_directories(db_.parent_path());
  std::ofstream(db_) << "these are not the pages you are looking for";
  // The moved file gets this time as its suffix. It must be set before the start, since the damage
  // is met when the worker opens the file.
  clock_.set_unix_ms(1234);
  ScopedLogCapture log;
  const auto handle = start();
  ASSERT_TRUE(send_index_request(handle, "n", "T", "tekst", 1).has_value());
  barrier(handle);
  EXPECT_TRUE(std::filesystem::exists(db_.string() + ".corrupt-1234"));
  EXPECT_THAT(log.lines(), Contains("[Cairn semantic] existing database is corrupt; quarantining it before rebuild"));
  EXPECT_EQ(count("SELECT COUNT(*) FROM notes"), 1);
}

TEST_F(WorkerTest, RuntimeCorruptionIsRepairedOnceAndTheIndexingRetried) {
  const auto handle = start();
  ASSERT_TRUE(send_index_request(handle, "a", "T", "første", 1).has_value());
  barrier(handle);
  // The barrier before this makes sure the worker has the healthy file open, so the damage is met
  // in the middle of a run and not at opening.
  corrupt_schema(db_);
  clock_.set_unix_ms(5678);
  ScopedLogCapture log;
  ASSERT_TRUE(send_index_request(handle, "b", "T", "anden", 2).has_value());
  barrier(handle);
  EXPECT_THAT(log.lines(), Contains("[Cairn semantic] database corruption detected; rebuilding semantic index"));
  EXPECT_TRUE(std::filesystem::exists(db_.string() + ".corrupt-5678"));
  // "b" was the request that met the damage, and it is in the fresh file without being sent again.
  // "a" was only in the old file and isn't carried over, hence the count of 1.
  EXPECT_EQ(matches("anden"), std::vector<std::string>{"b"});
  EXPECT_EQ(count("SELECT COUNT(*) FROM notes"), 1);
}

TEST_F(WorkerTest, WithoutItsFoldersTheIndexSaysWhyAndComesBackOnceTheyCanBeMade) {
  // A plain file with the folder's name makes creating the folder fail for as long as it is there.
  std::ofstream(temp_ / "data") << "a file where the folder should be";
  ScopedLogCapture log;
  const auto handle = start();
  EXPECT_EQ(wait_for_state(handle, "error"), "error");
  EXPECT_THAT(handle.status().get().error.value_or(""),
              HasSubstr("The semantic index isn't available: could not create folder " + (temp_ / "data").string()));
  // Once the open has failed with this error, the senders refuse at once, and each kind of request
  // has its own message.
  EXPECT_EQ(send_index_request(handle, "n", "t", "c", 1).error().message, "The semantic index isn't available.");
  // These messages are chosen when the call is made, so the switch shows in the very next answer.
  set_language("da");
  EXPECT_EQ(delete_note_index(handle, "n").error().message, "Semantic index er ikke tilgængelig.");
  EXPECT_EQ(get_semantic_clusters(handle).error().message, "Semantic discovery er ikke tilgængelig.");
  EXPECT_EQ(hybrid_search(handle, "x", 5).error().message, "Semantic search er ikke tilgængelig.");
  EXPECT_EQ(get_knowledge_graph(handle).error().message, "Knowledge graph er ikke tilgængelig.");
  EXPECT_THAT(log.lines(), Contains("[Cairn semantic] could not create semantic data directories"));

  // The worker keeps trying: once the folder can be made, the index is there in the same session.
  std::filesystem::remove(temp_ / "data");
  EXPECT_EQ(wait_for_state(handle, "idle"), "idle");
  ASSERT_TRUE(send_index_request(handle, "n", "T", "kaffe", 1).has_value());
  EXPECT_EQ(hybrid_search(handle, "kaffe", 5)->size(), 1u);
}

TEST_F(WorkerTest, ALockHeldAtStartIsWaitedOutAndTheAcceptedNotesAreStored) {
  std::filesystem::create_directories(db_.parent_path());
  // Another program holds the file locked while the worker switches it to the write-ahead log.
  auto holder = sqlite::Connection::open(db_.string(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE).value();
  // The exclusive transaction keeps other connections out until its COMMIT, and the table gives it
  // something to write.
  ASSERT_TRUE(holder.execute("BEGIN EXCLUSIVE; CREATE TABLE other (x);").has_value());
  const auto handle = start();
  // Sent before the worker has reported the lock, so it is accepted and has to survive the wait.
  ASSERT_TRUE(send_index_request(handle, "early", "T", "tidlig kaffe", 1).has_value());
  EXPECT_EQ(wait_for_state(handle, "error"), "error");
  EXPECT_EQ(handle.status().get().error, "The semantic index isn't available: database is locked");

  ASSERT_TRUE(holder.execute("COMMIT").has_value());
  // The note accepted while the file was locked is written as soon as it opens, with its vector.
  EXPECT_EQ(wait_for_state(handle, "ready"), "ready");
  ASSERT_TRUE(send_index_request(handle, "late", "T", "sen kaffe", 2).has_value());
  const auto hits = hybrid_search(handle, "kaffe", 5);
  ASSERT_TRUE(hits.has_value()) << hits.error().message;
  EXPECT_EQ(hits->size(), 2u);
}

TEST_F(WorkerTest, ACorruptDatabaseFoundBySearchIsAnsweredAsAnErrorAndRebuilt) {
  const auto handle = start();
  ASSERT_TRUE(send_index_request(handle, "a", "Kaffe", "kaffe", 1).has_value());
  // A first search that works shows the index was healthy and open before it is damaged.
  ASSERT_EQ(hybrid_search(handle, "kaffe", 5)->size(), 1u);
  corrupt_schema(db_);
  clock_.set_unix_ms(777);
  ScopedLogCapture log;
  const auto hits = hybrid_search(handle, "kaffe", 5);
  // Unlike an index request, the search that meets the damage isn't run again on the rebuilt file:
  // the notes are gone from it, and an empty answer would look like a real one.
  ASSERT_FALSE(hits.has_value());
  EXPECT_EQ(hits.error().message, "Semantic search couldn't finish.");
  EXPECT_THAT(log.lines(),
              Contains("[Cairn semantic] database corruption detected during search; rebuilding semantic index"));
  // There is no barrier before this check, so the old file must be out of the way by the time the
  // error is returned.
  EXPECT_TRUE(std::filesystem::exists(db_.string() + ".corrupt-777"));
  // The fresh file takes notes and finds them again.
  ASSERT_TRUE(send_index_request(handle, "b", "Te", "te", 2).has_value());
  EXPECT_EQ(hybrid_search(handle, "te", 5)->size(), 1u);
}

// The search compares the query with vectors held in memory; they must follow every write and forget
// the old file after a repair. The hashing model reads "kaffe,bønner" as one word and the full-text
// index as two, so such a query finds notes by meaning alone. A new vector row takes the rowid of the
// last one deleted (in the fresh file after a repair: the first rowid of the old one), which is where a
// stale vector would show up under another note.
TEST_F(WorkerTest, SearchByMeaningFollowsEveryWriteAndForgetsARepairedFile) {
  const auto handle = start();
  // An error comes back as the only element of the list, so a failed search shows its message in
  // the comparison instead of looking like no hits. Each hit must be semantic; a keyword hit would
  // be found without the vectors this test is about.
  auto found = [&](const std::string& query) {
    std::vector<std::string> ids;
    const auto hits = hybrid_search(handle, query, 10);
    if (!hits.has_value()) return std::vector<std::string>{"error: " + hits.error().message};
    for (const SearchHit& hit : *hits) {
      EXPECT_EQ(hit.match_type, MatchType::kSemantic) << hit.note_id;
      ids.push_back(hit.note_id);
    }
    return ids;
  };
  const std::string kaffe = "kaffe,bønner";
  const std::string te = "te,blade";
  ASSERT_TRUE(send_index_request(handle, "a", "T", kaffe, 1).has_value());
  // This search brings the vectors into memory. The writes after it must change that copy too, not
  // only the table.
  EXPECT_EQ(found(kaffe), std::vector<std::string>{"a"});
  ASSERT_TRUE(send_index_request(handle, "b", "T", kaffe, 1).has_value());
  EXPECT_EQ(found(kaffe), (std::vector<std::string>{"a", "b"}));  // equal similarity: in row order
  ASSERT_TRUE(send_index_request(handle, "a", "T", te, 2).has_value());
  EXPECT_EQ(found(kaffe), std::vector<std::string>{"b"});
  ASSERT_TRUE(delete_note_index(handle, "b").has_value());
  ASSERT_TRUE(send_index_request(handle, "c", "T", "noget andet", 1).has_value());
  // "c" may now sit on the rowid "b" had. With the vector of "b" still in memory, this query would
  // return "c".
  EXPECT_EQ(found(kaffe), std::vector<std::string>{});
  EXPECT_EQ(found(te), std::vector<std::string>{"a"});

  corrupt_schema(db_);
  ScopedLogCapture log;
  // This search meets the damage and sets off the repair, so everything after it runs on an empty
  // file.
  EXPECT_FALSE(hybrid_search(handle, te, 10).has_value());
  ASSERT_TRUE(send_index_request(handle, "d", "T", "noget andet", 1).has_value());
  // "d" is the first note of the fresh file and shares its rowid with the old "a", whose vector
  // matched this query. No hits means the old vectors were dropped.
  EXPECT_EQ(found(te), std::vector<std::string>{});
}

TEST_F(WorkerTest, CorruptionMetByTheStatusReadIsReportedAndRepaired) {
  const auto handle = start();
  ASSERT_TRUE(send_index_request(handle, "a", "Kaffe", "kaffe", 1).has_value());
  barrier(handle);
  // Nothing is sent to the worker between the damage and the status read, so the read is the one
  // to meet it first, on a connection of its own.
  corrupt_schema(db_);
  clock_.set_unix_ms(888);
  const auto status = read_semantic_status(db_, handle.status());
  EXPECT_EQ(status.state, "error");
  EXPECT_THAT(status.error.value_or(""), HasSubstr("The semantic index isn't available: malformed database schema"));
  barrier(handle);  // the report was queued before this
  EXPECT_TRUE(std::filesystem::exists(db_.string() + ".corrupt-888"));
  ASSERT_TRUE(send_index_request(handle, "b", "Te", "te", 2).has_value());
  barrier(handle);
  // The error belonged to the damaged file, so it is gone after the repair, and total counts only
  // the note added since.
  const auto repaired = read_semantic_status(db_, handle.status());
  EXPECT_EQ(repaired.error, std::nullopt);
  EXPECT_EQ(repaired.total, 1u);
}

TEST_F(WorkerTest, TheLogStaysSmallAcrossThousandsOfEdits) {
  // Without a model each edit is the one transaction of the note's copy.
  factory_ = std::make_shared<FakeFactory>(testing::embed_by_hashing, "no model files");
  const auto handle = start();
  const std::string body(1000, 'x');
  // 2000 edits go round 100 ids, so each note is rewritten 20 times and the file stays small while
  // the log would grow. The edit number is also the time, which makes each copy newer than the one
  // before.
  for (int edit = 0; edit < 2000; ++edit) {
    const std::string id = "n" + std::to_string(edit % 100);
    ASSERT_TRUE(send_index_request(handle, id, "T", "tekst " + std::to_string(edit) + " " + body, edit).has_value());
  }
  barrier(handle);
  // Unchecked, each edit leaves its pages in the log: some 30 KB an edit, 60 MB here.
  EXPECT_LT(std::filesystem::file_size(db_.string() + "-wal"), 8u << 20);
}

TEST_F(WorkerTest, ShuttingDownServesEveryQueuedChangeFirst) {
  factory_->hold_loads();
  const auto handle = start();
  ASSERT_TRUE(send_index_request(handle, "first", "T", "kaffe", 1).has_value());
  factory_->wait_until_loading();
  // These wait behind the held load, so the shutdown finds a full queue.
  for (int note = 0; note < 50; ++note) {
    ASSERT_TRUE(send_index_request(handle, "n" + std::to_string(note), "T", "te", 1).has_value());
  }
  ASSERT_TRUE(delete_note_index(handle, "n0").has_value());
  // shut_down blocks until the queue is served, and the queue can't move before the load is
  // released. The release therefore has to come from another thread, after a pause that lets the
  // shutdown begin.
  std::thread release([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    factory_->release_load();
  });
  EXPECT_TRUE(handle.shut_down(QueuedChanges::kWrite, std::nullopt));
  release.join();
  EXPECT_EQ(send_index_request(handle, "later", "T", "te", 1).error().message, "The semantic index isn't available.");
  // "first" and n1 to n49: 1 + 50 - 1 for the deleted n0. The deletion was served too, as its
  // tombstone shows.
  EXPECT_EQ(count("SELECT COUNT(*) FROM notes"), 50);
  EXPECT_EQ(count("SELECT COUNT(*) FROM deleted_note_tombstones"), 1);
}

// Quitting the window: the batch in hand is finished (here a model load that gives up at once), and
// the intake keeps the rest; the next start writes it before what it accepts itself.
TEST_F(WorkerTest, QuittingLeavesTheQueueToTheNextStartWhichWritesItFirst) {
  factory_->hold_loads();
  {
    const auto handle = start();
    for (int note = 0; note < 50; ++note) {
      ASSERT_TRUE(send_index_request(handle, "n" + std::to_string(note), "T", "kaffe", 1).has_value());
    }
    ASSERT_TRUE(delete_note_index(handle, "n0").has_value());
    factory_->wait_until_loading();
    ScopedLogCapture log;
    // The load is still held at this point. With this choice the shutdown doesn't wait for it, so
    // no second thread is needed as in the test above.
    EXPECT_TRUE(handle.shut_down(QueuedChanges::kLeaveForNextStart, std::nullopt));
    EXPECT_EQ(count("SELECT COUNT(*) FROM note_embeddings"), 0);
    EXPECT_THAT(log.lines(),
                Contains("[Cairn semantic] 50 accepted index changes are kept in the intake for the next start"));
  }
  // The next worker uses the same factory, and its load would otherwise be held as well.
  factory_->release_load();
  const auto next = start();
  // Older than the deletion the last run accepted: the deletion is written first and blocks it.
  ASSERT_TRUE(send_index_request(next, "n0", "T", "te", 2).has_value());
  barrier(next);
  // The 50 notes less n0. Their vectors are complete too, although the first run stored none.
  EXPECT_EQ(count("SELECT COUNT(*) FROM notes"), 49);
  EXPECT_EQ(count("SELECT COUNT(*) FROM note_embeddings"), 49);
  EXPECT_THAT(matches("te"), ::testing::IsEmpty());
}

// A lock another program never gives up, whichever way the run ends: the worker names each note it
// could not write and how many wait in the intake, and the next start writes them.
TEST_F(WorkerTest, ChangesHeldToTheEndAreNamedAndWrittenByTheNextStart) {
  struct Case {
    const char* name;
    QueuedChanges queued;
    const char* count_line;
  };
  const Case cases[] = {
      {"the end of the queue", QueuedChanges::kWrite,
       "[Cairn semantic] 3 accepted index changes could not be written before quitting: "},
      {"quitting", QueuedChanges::kLeaveForNextStart,
       "[Cairn semantic] 3 accepted index changes are kept in the intake for the next start"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    cairn::testing::TempDir folder;
    db_ = folder / "semantic-index.sqlite3";
    // Lives outside the inner block, so the lock is still held while the worker shuts down and its
    // handle is destroyed.
    std::optional<sqlite::Connection> holder;
    {
      WorkerOptions quick = options();
      // With kWrite the worker tries to empty its queue before it ends. The lock isn't released
      // here, so this limit is what ends the attempt, and 50 ms keeps the test short.
      quick.quit_write_limit = std::chrono::milliseconds(50);
      const auto handle = start_with(db_, quick);
      // Stored before the lock is taken, so that the deletion further down has a real note to
      // remove.
      ASSERT_TRUE(send_index_request(handle, "gone", "T", "slettes", 1).has_value());
      barrier(handle);
      holder = sqlite::Connection::open(db_.string(), SQLITE_OPEN_READWRITE).value();
      // Takes the write lock at once but lets others read, so the worker fails on its writes and
      // not on opening.
      ASSERT_TRUE(holder->execute("BEGIN IMMEDIATE").has_value());
      for (const char* id : {"n1", "n2"}) ASSERT_TRUE(send_index_request(handle, id, "T", "kaffe", 2).has_value());
      ASSERT_TRUE(delete_note_index(handle, "gone").has_value());
      // The worker has met the lock before it is told to end.
      ASSERT_EQ(wait_for_state(handle, "error"), "error");
      ScopedLogCapture log;
      EXPECT_TRUE(handle.shut_down(c.queued, std::nullopt));
      for (const char* line : {"[Cairn semantic] pending for the next start: note n1",
                               "[Cairn semantic] pending for the next start: note n2",
                               "[Cairn semantic] pending for the next start: the deletion of note gone"}) {
        EXPECT_THAT(log.lines(), Contains(line));
      }
      // Only the start is compared: after the colon, the line for kWrite goes on with text that
      // isn't pinned here. The count of 3 is n1, n2 and the deletion.
      EXPECT_THAT(log.lines(), Contains(::testing::StartsWith(c.count_line)));
    }
    // Released before the next start, so that its first writes can go through.
    ASSERT_TRUE(holder->execute("COMMIT").has_value());
    holder.reset();
    const auto next = start();
    barrier(next);
    EXPECT_EQ(matches("kaffe"), (std::vector<std::string>{"n1", "n2"}));
    EXPECT_THAT(matches("slettes"), ::testing::IsEmpty());
  }
}

// Another copy of the program on the same data folder moved the damaged file aside and made a fresh
// one, or the data folder was removed: what is accepted afterwards goes into the file the path names.
TEST_F(WorkerTest, WritesGoToTheFileThePathNamesWhateverBecameOfTheOneOpen) {
  struct Case {
    const char* name;
    std::function<void(const std::filesystem::path& db)> change;
  };
  const Case cases[] = {
      {"the data folder is removed",
       [](const std::filesystem::path& db) { std::filesystem::remove_all(db.parent_path()); }},
      {"the file is damaged and each copy meets it", [](const std::filesystem::path& db) { corrupt_schema(db); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto db = temp_ / c.name / "data" / "semantic-index.sqlite3";
    const auto first = start_on(db);
    const auto second = start_on(db);
    // Both workers must have the same file open before it is changed, hence a barrier for each. A
    // worker that opened it later would simply find the new file.
    ASSERT_TRUE(send_index_request(first, "before", "T", "før", 1).has_value());
    barrier(first);
    barrier(second);
    c.change(db);
    for (int note = 0; note < 10; ++note) {
      ASSERT_TRUE(send_index_request(first, "a" + std::to_string(note), "T", "efter", 1).has_value());
    }
    barrier(first);
    for (int note = 0; note < 5; ++note) {
      ASSERT_TRUE(send_index_request(second, "b" + std::to_string(note), "T", "efter", 1).has_value());
    }
    barrier(second);
    // The first worker writes once more after the second has met the change. If the second had
    // replaced the file again, this would show whether the first follows.
    ASSERT_TRUE(send_index_request(first, "a10", "T", "efter", 1).has_value());
    barrier(first);
    // 10 + 5 + 1 notes. Had the second worker moved aside the fresh file the first one made, the
    // first ten would be missing.
    EXPECT_EQ(matches_in(db, "efter").size(), 16u);
  }
}

TEST_F(WorkerTest, SearchLoadsTheModelAndClustersNeverDo) {
  factory_->hold_loads();
  const auto handle = start();
  // Loads are held, so a request that needed the model would not return here.
  EXPECT_TRUE(get_semantic_clusters(handle).has_value());
  EXPECT_TRUE(get_knowledge_graph(handle).has_value());
  EXPECT_EQ(handle.status().get().state, "idle");
  EXPECT_EQ(factory_->calls->loads, 0);
  // The search waits for the held load, so it runs on its own thread while this one checks the
  // status and then lets the load go.
  std::thread searching([&] { EXPECT_TRUE(hybrid_search(handle, "noget", 5).has_value()); });
  factory_->wait_until_loading();
  EXPECT_EQ(handle.status().get().state, "loading");
  factory_->release_load();
  searching.join();
  EXPECT_EQ(wait_for_state(handle, "ready"), "ready");  // the status follows the reply
  // One batch of one text: the query itself, as no notes were indexed.
  EXPECT_EQ(factory_->calls->batch_sizes, std::vector<std::size_t>{1});
}

TEST_F(WorkerTest, WhileTheModelIsUnavailableSearchFindsKeywordsOnly) {
  factory_ = std::make_shared<FakeFactory>(testing::embed_by_hashing, "no model files");
  const auto handle = start();
  ASSERT_TRUE(send_index_request(handle, "a", "Kaffe", "kaffe og kage", 1).has_value());
  // The search tries the model, fails to load it and still answers from the full-text index. The
  // failure shows in the status, not in the reply.
  const auto hits = hybrid_search(handle, "kaffe", 5);
  ASSERT_TRUE(hits.has_value());
  ASSERT_EQ(hits->size(), 1u);
  EXPECT_EQ(hits->front().match_type, MatchType::kKeyword);
  EXPECT_EQ(handle.status().get().state, "error");
}

TEST_F(WorkerTest, AnEmptyQueryAnswersAtOnceWithoutTheWorker) {
  std::ofstream(temp_ / "data") << "the worker cannot start here";
  const auto handle = start();
  // A space, a no-break space and a tab count as an empty query. The answer is an empty list and
  // not the "isn't available" error, even though the index can't be opened here.
  const auto hits = hybrid_search(handle, " \u00a0\t ", 5);
  ASSERT_TRUE(hits.has_value());
  EXPECT_TRUE(hits->empty());
}

// Changes accepted while the file cannot take them (another program holds the write lock, the disk is
// full or fails) are held and the status says why; once the cause passes each is written once, and a
// deletion among them still applies.
TEST_F(WorkerTest, ChangesMetByAPassingFailureAreHeldAndWrittenOnceItPasses) {
  // Declared ahead of the handles, so it outlives each worker that may still be writing through
  // it.
  testing::FailingWritesVfs disk;
  struct Case {
    std::string name;
    std::function<void(const std::filesystem::path& db)> block;
    std::function<void()> release;
    std::string cause;
  };
  // Shared by the first case's two functions: block opens the connection and takes the lock,
  // release commits on that same connection.
  std::optional<sqlite::Connection> holder;
  const std::vector<Case> cases = {
      {"another program holds the write lock",
       [&](const std::filesystem::path& db) {
         holder = sqlite::Connection::open(db.string(), SQLITE_OPEN_READWRITE).value();
         ASSERT_TRUE(holder->execute("BEGIN IMMEDIATE").has_value());
       },
       [&] { ASSERT_TRUE(holder->execute("COMMIT").has_value()); }, "database is locked"},
      {"the disk is full", [&](const std::filesystem::path&) { disk.fail_writes_with(SQLITE_FULL); },
       [&] { disk.fail_writes_with(SQLITE_OK); }, "database or disk is full"},
      {"the disk fails", [&](const std::filesystem::path&) { disk.fail_writes_with(SQLITE_IOERR_WRITE); },
       [&] { disk.fail_writes_with(SQLITE_OK); }, "disk I/O error"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto db = temp_ / c.name / "semantic-index.sqlite3";
    const auto handle = start_on(db);
    ASSERT_TRUE(send_index_request(handle, "gone", "T", "slettes", 1).has_value());
    barrier(handle);
    ScopedLogCapture log;
    // The worker is already running and has stored a note, so the failure hits its writes and not
    // its opening. Unlike a file that can't be opened, this leaves the senders accepting changes.
    c.block(db);
    for (int note = 0; note < 30; ++note) {
      ASSERT_TRUE(send_index_request(handle, "n" + std::to_string(note), "T", "kaffe", 2).has_value());
    }
    ASSERT_TRUE(delete_note_index(handle, "gone").has_value());
    // Wait for the error before releasing; otherwise the worker might write everything after the
    // cause has passed and the holding would not be tested.
    ASSERT_EQ(wait_for_state(handle, "error"), "error");
    EXPECT_EQ(handle.status().get().error, "The semantic index can't save changes right now: " + c.cause);

    c.release();
    EXPECT_EQ(wait_for_state(handle, "ready"), "ready");
    barrier(handle);
    // The 30 new notes only: "gone" was deleted by a change that was held along with them.
    EXPECT_EQ(count_in(db, "SELECT COUNT(*) FROM notes"), 30);
    EXPECT_EQ(count_in(db, "SELECT COUNT(*) FROM note_embeddings"), 30);
    EXPECT_EQ(matches_in(db, "kaffe").size(), 30u);
    EXPECT_THAT(matches_in(db, "slettes"), ::testing::IsEmpty());
    EXPECT_THAT(log.lines(), Contains("[Cairn semantic] index changes are held until they can be written: " + c.cause));
  }
}

// Another program on the same data folder (a second window, the headless host beside the window)
// deletes, adds and edits notes between two searches: the second search answers what a fresh start
// would, by meaning too. The note added last takes the rowid of the vector deleted just before it.
TEST_F(WorkerTest, SearchesSeeWhatAnotherProgramWroteAsAFreshStartWould) {
  const auto first = start();
  for (const auto& [id, content] : std::vector<std::pair<std::string, std::string>>{
           {"n1", "kaffe bønner"}, {"n2", "kaffe mælk"}, {"n3", "te kage"}, {"n6", "kaffe kop"}}) {
    ASSERT_TRUE(send_index_request(first, id, "T", content, 1).has_value());
  }
  // Makes the first worker read the vectors into memory before the other one writes. Without this
  // search it would load them afterwards and be right without noticing any change.
  ASSERT_TRUE(hybrid_search(first, "kaffe", 10).has_value());
  {
    // The block ends this worker before the comparison, so its changes are all in the file and
    // nothing more is written.
    const auto other = start();
    ASSERT_TRUE(delete_note_index(other, "n6").has_value());
    ASSERT_TRUE(send_index_request(other, "n7", "T", "te kop", 2).has_value());
    ASSERT_TRUE(send_index_request(other, "n8", "T", "kaffe filter", 2).has_value());
    ASSERT_TRUE(send_index_request(other, "n2", "T", "kage dej", 2).has_value());
    barrier(other);
  }
  const auto fresh = start();
  // The words are picked to tell old from new: "kop" was in the deleted n6 and is now in n7, "kage
  // dej" is the new text of n2, and "filter" is only in n8.
  for (const std::string query : {"kaffe", "kop", "kage dej", "filter"}) {
    SCOPED_TRACE(query);
    const auto seen = hybrid_search(first, query, 10);
    const auto expected = hybrid_search(fresh, query, 10);
    ASSERT_TRUE(seen.has_value() && expected.has_value());
    // Whole serialized hits are compared, in order, so a difference in any field written there
    // fails as well as a difference in ids.
    const auto dump = [](const std::vector<SearchHit>& hits) {
      ordered_json out = ordered_json::array();
      for (const SearchHit& hit : hits) out.push_back(serialize_search_hit(hit));
      return out.dump();
    };
    EXPECT_EQ(dump(*seen), dump(*expected));
  }
}

}  // namespace
}  // namespace cairn::semantic
