/*
 * Checks how semantic clusters are turned into the assistant's topics and loose notes, and which
 * notes are read from the index for a preview. The TopicDataFromClusters tests pass hand-made
 * clusters and a reader written as a lambda, so they need neither a worker nor a database.
 * FakeIndex keeps the id lists it was asked for, which lets a test check the number and size of
 * the requests as well as the result. The GatherTopicData tests go through a SemanticHandle
 * instead: one with a worker running over stored notes, one whose request channel is already
 * closed.
 */
#include "assistant/topic_data.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "base/language.h"
#include "semantic/fake_models.h"
#include "semantic/stored_notes.h"
#include "support/temp_dir.h"

namespace cairn::assistant {
namespace {

using semantic::NoteText;
using semantic::SemanticCluster;

// The count is given apart from the ids so that a test can make the two disagree, as the cluster
// of "n8" does with one id and a count of 0.
SemanticCluster cluster(std::vector<std::string> ids, std::vector<std::string> titles, std::uint64_t count,
                        std::vector<std::string> keywords = {}) {
  return {.id = "cluster-x",
          .title = "",
          .note_ids = std::move(ids),
          .note_titles = std::move(titles),
          .keywords = std::move(keywords),
          .note_count = count};
}

// An index that holds the notes it is given and remembers what it was asked.
struct FakeIndex {
  std::vector<NoteText> notes = {};
  std::vector<std::vector<std::string>> asked = {};

  // The lambda captures `this`, so the index must stay in place for as long as the reader is used.
  // An id without a note is left out of the answer without an error, and the rest come in the
  // order asked.
  IndexedNoteReader reader() {
    return [this](const std::vector<std::string>& ids) -> Result<std::vector<NoteText>> {
      asked.push_back(ids);
      std::vector<NoteText> found;
      for (const std::string& id : ids) {
        for (const NoteText& note : notes) {
          if (note.id == id) found.push_back(note);
        }
      }
      return found;
    };
  }
};

std::string repeat(std::string_view piece, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out.append(piece);
  return out;
}

TEST(NotePreviewEntry, IsTheCleanedTextCutToEightyCharactersOnOneLine) {
  struct Case {
    std::string_view name;
    std::string content;
    std::string expected;
  };
  // "ærlig " is 6 characters but 7 bytes, so 13 repeats (78 characters) and "ær" make exactly 80
  // characters in 94 bytes; a cut at 80 bytes would end sooner.
  const Case cases[] = {
      {"paragraphs joined by blanks", "Første linje\nanden linje\n\nNyt afsnit",
       "Første linje anden linje  Nyt afsnit"},
      {"cut by characters, not bytes", repeat("ærlig ", 20), repeat("ærlig ", 13) + "ær"},
      {"nothing left", "https://example.com", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const NoteText note{.id = "n1", .title = "Titlen indgår ikke", .content = c.content, .updated_at = 1};
    EXPECT_EQ(note_preview_entry(note), (std::pair<std::string, std::string>{"n1", c.expected}));
  }
}

TEST(TopicDataFromClusters, MakesTopicsAndLooseNotesWithPreviewsForUntitledOnes) {
  // A cluster of several notes becomes a topic and one of a single note a loose note. The cluster
  // without notes, and "n6", which has an id but no title, leave no trace in the result. "n3" is
  // called "Ny note" too, but it belongs to a topic, so no preview is read for it.
  const std::vector<SemanticCluster> clusters = {
      cluster({"n1", "n2", "n3"}, {"Budget", "Møde", "Ny note"}, 3, {"budget", "møde"}),
      cluster({"n4"}, {"Indkøb"}, 1),
      cluster({"n5"}, {"Ny note"}, 1),
      cluster({}, {}, 0),
      cluster({"n6"}, {}, 1),
      cluster({"p1", "p2"}, {"Rejse", "Hotel"}, 2, {"rejse"}),
      cluster({"n7"}, {"Uden titel"}, 1),
      cluster({"n8"}, {"ny tegning"}, 0),
  };
  FakeIndex index{.notes = {{"n5", "", "Ring til tandlægen", 1}, {"n8", "", "Skitse af huset", 1}}};

  const auto data = topic_data_from_clusters(clusters, index.reader());

  ASSERT_TRUE(data.has_value()) << data.error().message;
  EXPECT_EQ(*data,
            (TopicData{
                .topics = {{{"budget", "møde"}, {"Budget", "Møde", "Ny note"}, 3}, {{"rejse"}, {"Rejse", "Hotel"}, 2}},
                .unclustered = {{"Indkøb", std::nullopt},
                                {"Ny note", "Ring til tandlægen"},
                                {"Uden titel", std::nullopt},
                                {"ny tegning", "Skitse af huset"}},
            }));
  // Only the notes without a telling title are read, in one request; the index lacks "n7".
  EXPECT_EQ(index.asked, (std::vector<std::vector<std::string>>{{"n5", "n7", "n8"}}));
}

TEST(TopicDataFromClusters, ReadsPreviewsOfTheFirstTwentyUntitledNotesOnly) {
  std::vector<SemanticCluster> clusters;
  FakeIndex index;
  std::vector<std::string> first_twenty;
  for (int i = 1; i <= 25; ++i) {
    const std::string id = "p" + std::to_string(100 + i);
    clusters.push_back(cluster({id}, {"Ny note"}, 1));
    // The index holds the text of all 25 notes, so a missing preview can only come from the limit
    // of twenty and not from a missing note.
    index.notes.push_back({id, "", "tekst " + id, 1});
    if (i <= 20) first_twenty.push_back(id);
  }
  const auto data = topic_data_from_clusters(clusters, index.reader());

  ASSERT_TRUE(data.has_value()) << data.error().message;
  EXPECT_EQ(index.asked, std::vector<std::vector<std::string>>{first_twenty});
  ASSERT_EQ(data->unclustered.size(), 25u);
  // Index 19 is the twentieth note, "p120", the last to get a preview. "p121" is still listed,
  // only without one.
  EXPECT_EQ(data->unclustered[19], (LooseNote{"Ny note", "tekst p120"}));
  EXPECT_EQ(data->unclustered[20], (LooseNote{"Ny note", std::nullopt}));
}

TEST(TopicDataFromClusters, DoesNotReadTheIndexWhenEveryLooseNoteHasATitle) {
  const std::vector<SemanticCluster> clusters = {cluster({"n1"}, {"Plan"}, 1), cluster({"a", "b"}, {"A", "B"}, 2)};
  // The reader fails the test as soon as it is called, even with an empty list of ids.
  const IndexedNoteReader refuse = [](const std::vector<std::string>&) -> Result<std::vector<NoteText>> {
    ADD_FAILURE() << "the index was read";
    return std::vector<NoteText>{};
  };
  const auto data = topic_data_from_clusters(clusters, refuse);
  ASSERT_TRUE(data.has_value());
  EXPECT_EQ(data->unclustered, (std::vector<LooseNote>{{"Plan", std::nullopt}}));
}

TEST(TopicDataFromClusters, PassesAReadErrorUp) {
  const std::vector<SemanticCluster> clusters = {cluster({"n1"}, {"Ny note"}, 1)};
  const IndexedNoteReader failing = [](const std::vector<std::string>&) -> Result<std::vector<NoteText>> {
    return Error{"database is locked"};
  };
  const auto data = topic_data_from_clusters(clusters, failing);
  ASSERT_FALSE(data.has_value());
  EXPECT_EQ(data.error().message, "database is locked");
}

TEST(GatherTopicData, ReadsTheWorkersClustersAndTheIndexFile) {
  semantic::testing::StoredNotes stored;
  stored.add("n1", "Budget", "budget for året", semantic::testing::first_axis());
  stored.add("n2", "Regnskab", "regnskab for året", semantic::testing::first_axis());
  // Orthogonal to the other two, so it stands alone; its empty title is shown as "Ny note".
  stored.add("n3", "", "Første linje\nanden linje\n\nNyt afsnit", semantic::testing::vector_with_first(0.0f));
  // The stored notes and the cache folder are declared before the handle and so are destroyed
  // after it, which keeps the files in place for the handle's whole life.
  cairn::testing::TempDir cache;
  auto handle = semantic::start_semantic_worker(
      stored.path(), cache.path(),
      semantic::WorkerOptions{.factory = std::make_shared<semantic::testing::FakeFactory>()});
  ASSERT_TRUE(handle.has_value()) << handle.error().message;

  const auto data = gather_topic_data(*handle);

  ASSERT_TRUE(data.has_value()) << data.error().message;
  ASSERT_EQ(data->topics.size(), 1u);
  EXPECT_EQ(data->topics[0].titles, (std::vector<std::string>{"Budget", "Regnskab"}));
  EXPECT_EQ(data->topics[0].note_count, 2u);
  EXPECT_EQ(data->unclustered, (std::vector<LooseNote>{{"Ny note", "Første linje anden linje  Nyt afsnit"}}));
}

TEST(GatherTopicData, PassesTheClusterRequestsErrorUp) {
  // The message compared below is the English one, so the language must be set before the request
  // fails.
  set_language("en");
  auto channel = std::make_shared<semantic::RequestChannel>();
  // The handle is put together by hand around a thread that ends at once, so nothing takes
  // requests from the channel.
  const semantic::SemanticHandle handle({.channel = channel,
                                         .intake = std::make_shared<semantic::Intake>("/nonexistent/semantic-intake"),
                                         .stopping = std::make_shared<std::atomic<bool>>(false)},
                                        WorkerThread::start("ended", [] {}).value(),
                                        "/nonexistent/semantic-index.sqlite3",
                                        std::make_shared<semantic::WorkerStatus>());
  channel->close();  // as when the worker has ended

  const auto data = gather_topic_data(handle);

  ASSERT_FALSE(data.has_value());
  EXPECT_EQ(data.error().message, "Semantic discovery isn't available.");
}

}  // namespace
}  // namespace cairn::assistant
