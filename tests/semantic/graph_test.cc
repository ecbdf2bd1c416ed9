/*
 * Fills small semantic indexes in temporary folders and checks the nodes and edges that
 * build_knowledge_graph reads out of them. The tests of links, tags and nearest neighbours are
 * tables of GraphCase: run_cases opens a fresh GraphIndex for each case, inserts its notes and
 * then its vectors, builds the graph and hands the edges to expect_edges. The order of the notes
 * in a case matters, because it sets their update times, and these decide between equal titles and
 * between two notes that link to each other. Limits, unreadable rows and missing tables are tested
 * on a GraphIndex filled step by step. The last tests need no database: they check the JSON
 * records and the clean-up of titles and text.
 */
#include "semantic/graph.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "base/json_write.h"
#include "base/log.h"
#include "semantic/index_db.h"
#include "semantic/text_filters.h"
#include "semantic/vector.h"
#include "support/temp_dir.h"

namespace cairn::semantic {

// GoogleTest finds this by argument-dependent lookup when it prints a failed comparison, so it
// must stay in the namespace of GraphEdge and outside the unnamed one below.
void PrintTo(const GraphEdge& edge, std::ostream* out) {
  // Indexed by the numeric value of the edge type, so the names must stand in the order of the
  // enum. A new type without a name here would read past the end of the array.
  static constexpr const char* kTypes[] = {"explicit", "tags", "semantic"};
  *out << edge.source << " -> " << edge.target << " " << kTypes[static_cast<int>(edge.edge_type)] << " " << edge.weight;
}

namespace {

using ::testing::ElementsAreArray;
using ::testing::UnorderedElementsAreArray;

// The update time is not a field: add_notes derives it from the position in the list, and tests
// that need a certain time pass it to add_note.
struct NoteRow {
  std::string id;
  std::string title;
  std::string content;
};

using Blob = std::vector<unsigned char>;

// A fresh index file with the application's schema; rows go in by SQL, as the indexer would leave them.
class GraphIndex {
 public:
  GraphIndex() : db_(open_quietly(dir_ / "semantic-index.sqlite3")) {}

  sqlite::Connection& db() { return db_; }

  // ASSERT_TRUE needs a function that returns void, and it leaves only this helper. After a failed
  // statement the calling test is marked as failed but goes on with its next line.
  void execute(const std::string& sql) { ASSERT_TRUE(db_.execute(sql).has_value()) << sql; }

  void add_note(const NoteRow& note, std::int64_t updated_at) {
    auto insert = db_.prepare("INSERT INTO notes (id, title, content, updated_at) VALUES (?1, ?2, ?3, ?4)").value();
    ASSERT_TRUE(insert.bind_all(note.id, note.title, note.content, updated_at).has_value());
    ASSERT_TRUE(insert.run().has_value()) << note.id;
  }

  // The first note is the most recently updated.
  void add_notes(const std::vector<NoteRow>& notes) {
    for (std::size_t index = 0; index < notes.size(); ++index) {
      // The first note gets 1000, the second 999 and so on, so no two notes of one call share a
      // time and ties by time cannot blur a case.
      add_note(notes[index], static_cast<std::int64_t>(1000 - index));
    }
  }

  // The blob is stored as it is, without a check of its length, so that a test can also add one
  // that is no whole vector. The note need not have a vector at all: notes without this call
  // simply have no row here.
  void add_blob(const std::string& note_id, const Blob& blob) {
    auto insert = db_.prepare(
                         "INSERT INTO note_embeddings (note_id, content_hash, vector, updated_at) "
                         "VALUES (?1, 'hash', ?2, 0)")
                      .value();
    ASSERT_TRUE(insert.bind(1, note_id).has_value());
    ASSERT_TRUE(insert.bind(2, blob).has_value());
    ASSERT_TRUE(insert.run().has_value()) << note_id;
  }

  void add_cluster_member(const std::string& note_id, const std::string& cluster_id) {
    // A cluster can get several members, so its row may be there already and OR IGNORE skips it.
    // The ids are pasted into the SQL text and must not contain a single quote.
    execute("INSERT OR IGNORE INTO clusters VALUES ('" + cluster_id + "', 'Topic', x'', 1, 0, 0)");
    execute("INSERT INTO note_clusters VALUES ('" + note_id + "', '" + cluster_id + "', 0.5)");
  }

 private:
  // Static because it runs in the constructor's initialiser list, before db_ exists. The capture
  // ends on return, so later log lines of a test are not swallowed.
  static sqlite::Connection open_quietly(const std::filesystem::path& path) {
    ScopedLogCapture quiet;  // a new file logs that its vectors belong to the current model
    return open_semantic_db(path).value();
  }

  // Must be declared before db_: members are built in this order and destroyed in reverse, so the
  // folder exists when the database is opened and the connection is closed before the folder goes.
  testing::TempDir dir_;
  sqlite::Connection db_;
};

// A 384-value vector that is zero except at the given places.
Blob vector_blob(std::initializer_list<std::pair<std::size_t, float>> values) {
  // The vector is not scaled to length 1. Tests rely on that to get products outside the range
  // from -1 to 1.
  Vector vector(kEmbeddingDimension, 0.0f);
  for (const auto& [index, value] : values) vector[index] = value;
  return vector_to_blob(vector);
}

GraphEdge explicit_edge(std::string source, std::string target) {
  return {std::move(source), std::move(target), 1.0f, GraphEdgeType::kExplicit};
}
GraphEdge tag_edge(std::string source, std::string target) {
  return {std::move(source), std::move(target), 1.0f, GraphEdgeType::kTags};
}
// Which note of a meaning edge is the source is free; expected edges name the smaller id first.
GraphEdge semantic_edge(std::string first, std::string second, float weight) {
  return {std::move(first), std::move(second), weight, GraphEdgeType::kSemantic};
}

std::vector<GraphEdge> edges_of_type(const std::vector<GraphEdge>& edges, GraphEdgeType type) {
  std::vector<GraphEdge> selected;
  // Each edge is copied because a meaning edge may be turned round: b -> a becomes a -> b, the
  // form that semantic_edge expects. Link and tag edges keep their direction, which is part of
  // what the tests check.
  for (GraphEdge edge : edges) {
    if (edge.edge_type != type) continue;
    if (type == GraphEdgeType::kSemantic && edge.target < edge.source) std::swap(edge.source, edge.target);
    selected.push_back(std::move(edge));
  }
  return selected;
}

// Link edges in the order they were made, then tag edges, then meaning edges, the last two in any order.
void expect_edges(const std::vector<GraphEdge>& actual, const std::vector<GraphEdge>& expected) {
  // Compares neighbours by the enum's order, which must therefore be explicit, tags, semantic.
  // Starting at 1 lets an empty list and a single edge pass. Without this loop a wrong mix of
  // kinds would go unseen, as the checks below look at one kind at a time.
  for (std::size_t index = 1; index < actual.size(); ++index) {
    EXPECT_LE(actual[index - 1].edge_type, actual[index].edge_type) << "edge kinds out of order at " << index;
  }
  EXPECT_THAT(edges_of_type(actual, GraphEdgeType::kExplicit),
              ElementsAreArray(edges_of_type(expected, GraphEdgeType::kExplicit)));
  EXPECT_THAT(edges_of_type(actual, GraphEdgeType::kTags),
              UnorderedElementsAreArray(edges_of_type(expected, GraphEdgeType::kTags)));
  EXPECT_THAT(edges_of_type(actual, GraphEdgeType::kSemantic),
              UnorderedElementsAreArray(edges_of_type(expected, GraphEdgeType::kSemantic)));
}

struct GraphCase {
  std::string name;
  std::vector<NoteRow> notes;  // most recently updated first
  std::vector<std::pair<std::string, Blob>> vectors;
  std::vector<GraphEdge> edges;
};

// Every note of a case must end up as a node, so cases with unreadable rows or with more notes
// than the graph keeps do not belong here. A graph that cannot be built ends the whole run, and
// the remaining cases are then not tried.
void run_cases(const std::vector<GraphCase>& cases) {
  for (const GraphCase& c : cases) {
    SCOPED_TRACE(c.name);
    GraphIndex index;
    index.add_notes(c.notes);
    for (const auto& [note_id, blob] : c.vectors) index.add_blob(note_id, blob);
    const auto graph = build_knowledge_graph(index.db());
    ASSERT_TRUE(graph.has_value()) << graph.error().message;
    EXPECT_EQ(graph->nodes.size(), c.notes.size());
    expect_edges(graph->edges, c.edges);
  }
}

TEST(KnowledgeGraph, LinksResolveThroughNormalisedTitles) {
  std::vector<NoteRow> sixty_targets;
  std::string many_links;
  // Counts down, so the hub's text names T59 first and T00 last. Fifty edges from T00 upwards can
  // then only come from sorting, not from the order in the text. The zero in T07 makes byte order
  // equal to number order.
  for (int number = 59; number >= 0; --number) {
    const std::string title = (number < 10 ? "T0" : "T") + std::to_string(number);
    sixty_targets.push_back({"t" + title.substr(1), title, ""});
    many_links += "[[" + title + "]] ";
  }
  // The hub goes to the front and so becomes the most recent note. Its links to T50 up to T59 are
  // expected to give no edge.
  sixty_targets.insert(sixty_targets.begin(), NoteRow{"hub", "Hub", many_links});
  std::vector<GraphEdge> first_fifty;
  for (int number = 0; number < 50; ++number) {
    first_fifty.push_back(explicit_edge("hub", (number < 10 ? "t0" : "t") + std::to_string(number)));
  }

  // Both the link text and the titles are normalised before they are compared. [[Plan|see the
  // plan]] becomes "plan|see the plan", which is the key of note c and not of b. With equal titles
  // c wins over b because it was added later and so has the lower time, 998 against 999. In the
  // mutual case b is listed first, hence b -> a although a is the smaller id. Note "Lines" names
  // travel, budget and ideas in this order, but its edges come sorted by target title: e, d, f.
  run_cases({
      {"an alias after | stays part of the target",
       {{"a", "Source", "[[Plan|see the plan]]"}, {"b", "Plan", ""}, {"c", "plan|See the plan", ""}},
       {},
       {explicit_edge("a", "c")}},
      {"a link to the own title or to no note makes no edge",
       {{"a", "Self", "[[Self]] [[ self ]] [[Nowhere]]"}},
       {},
       {}},
      {"spellings of one title give one edge",
       {{"a", "Source", "[[Plan]] [[plan]] [[ PLAN ]] [[Pl\tan]] [[Plan]]"}, {"b", "Plan", ""}},
       {},
       {explicit_edge("a", "b")}},
      {"case, blanks and control characters do not matter",
       {{"a", "Source", "[[Project Plan]]"}, {"b", "  project \t  plan ", ""}},
       {},
       {explicit_edge("a", "b")}},
      {"equal titles resolve to the least recently updated note",
       {{"a", "Source", "[[Plan]]"}, {"b", "Plan", ""}, {"c", " PLAN", ""}},
       {},
       {explicit_edge("a", "c")}},
      {"two notes linking each other get one edge from the more recent",
       {{"b", "Second", "[[First]]"}, {"a", "First", "[[Second]]"}},
       {},
       {explicit_edge("b", "a")}},
      {"escaped brackets and link lines anywhere in a line, targets in byte order",
       {{"a", "Escaped", "\\[\\[Ideas\\]\\]"},
        {"b", "Lines", "first [[travel]]\r\nsee :::wikilink 'Budget' here\r\n:::wikilink \" Ideas \"\r\n"},
        {"c", "Not links", ":::wikilink Budget\n:::wikilink \"Ideas\n:::wikilink ''\n[[Travel\n[[ ]]"},
        {"d", "Ideas", ""},
        {"e", "Budget", ""},
        {"f", "Travel", ""}},
       {},
       {explicit_edge("a", "d"), explicit_edge("b", "e"), explicit_edge("b", "d"), explicit_edge("b", "f")}},
      {"of sixty targets the first fifty in byte order count", sixty_targets, {}, first_fifty},
  });
}

TEST(KnowledgeGraph, SharedTagsJoinNotes) {
  std::string sixty_tags;
  // Two loops because the numbers below ten need a zero in front. The text runs from #t59 down to
  // #t00 and only t00 to t49 count, so note c with #t10 is joined and note b with #t55 is not.
  for (int number = 59; number >= 10; --number) sixty_tags += "#t" + std::to_string(number) + " ";
  for (int number = 9; number >= 0; --number) sixty_tags += "#t0" + std::to_string(number) + " ";

  // A tag starts only at the beginning or after white space. "(#tag-1_X" is therefore none, while
  // "#Idea." at the start of a content counts, because a blank joins title and content. The tag
  // ends at the first character that cannot belong to it: "#Tag-1_x," gives tag-1_x. Tag edges run
  // from the smaller id to the larger whatever the update times, so b listed before a still gives
  // a -> b. A pair that already has a link edge gets no tag edge.
  run_cases({
      {"a title tag, and a content tag after the joining blank",
       {{"a", "#idea", ""}, {"b", "Other", "#Idea."}},
       {},
       {tag_edge("a", "b")}},
      {"a # inside a word or with nothing after it is no tag",
       {{"a", "a#b", "x#y # . #"}, {"b", "a#b", "x#y # . #"}},
       {},
       {}},
      {"punctuation ends a tag and case does not matter",
       {{"a", "A", "#Tag-1_x, yes"}, {"b", "B", "(#tag-1_X"}, {"c", "C", "#TAG-1_X"}},
       {},
       {tag_edge("a", "c")}},
      {"any white space starts a tag of letters and digits of any script",
       {{"a", "A", "mødet\u00A0#ÆBLE\u0663"}, {"b", "B", "idé\u3000#æble\u0663!"}},
       {},
       {tag_edge("a", "b")}},
      {"several shared tags give one edge from the smaller id",
       {{"b", "B", "#x #y"}, {"a", "A", "#y #x #x"}},
       {},
       {tag_edge("a", "b")}},
      {"a link and a shared tag give only the link edge",
       {{"b", "B", "#x"}, {"a", "A", "[[B]] #x"}},
       {},
       {explicit_edge("a", "b")}},
      {"of sixty tags the first fifty in byte order count",
       {{"a", "A", sixty_tags}, {"b", "B", "#t55"}, {"c", "C", "#t10"}},
       {},
       {tag_edge("a", "c")}},
  });
}

TEST(KnowledgeGraph, ATagOnMoreThanFortyNotesJoinsNone) {
  // The two sides of the limit. One carrier more does not trim the list of pairs to a maximum; it
  // drops the tag altogether, so the expected count falls from 779 to 0 while the link edge stays.
  for (const int carriers : {40, 41}) {
    SCOPED_TRACE(carriers);
    GraphIndex index;
    std::vector<NoteRow> notes;
    for (int number = 0; number < carriers; ++number) {
      // Starting at 100 gives all ids the same length. The first note, n100, links to the title of
      // the second, "Note n101", and writes the tag with a capital, so it is also counted without
      // regard to case.
      const std::string id = "n" + std::to_string(100 + number);
      // One linked pair among them keeps its link edge and gets no tag edge.
      notes.push_back({id, "Note " + id, number == 0 ? "#Common [[Note n101]]" : "#common"});
    }
    index.add_notes(notes);
    const auto graph = build_knowledge_graph(index.db());
    ASSERT_TRUE(graph.has_value());
    EXPECT_THAT(edges_of_type(graph->edges, GraphEdgeType::kExplicit),
                ElementsAreArray({explicit_edge("n100", "n101")}));
    // 40 notes make 40 * 39 / 2 = 780 pairs, one of them taken by the link.
    EXPECT_EQ(edges_of_type(graph->edges, GraphEdgeType::kTags).size(), carriers == 40 ? 779u : 0u);
  }
}

TEST(KnowledgeGraph, MutualNearestNeighboursAreJoined) {
  // h is 0.5 from each of p, q, r and s, which are 0.25 from one another, so ties decide: h keeps p, q
  // and r by id, p keeps h, q and r, and s is kept by nobody.
  const float kCos60 = 0.8660254f;
  // p, q, r and s have length 1, as 0.5 * 0.5 + 0.8660254 * 0.8660254 is about 1. They share only
  // dimension 0 with one another, which gives 0.5 * 0.5 = 0.25. An edge needs both notes to keep
  // each other: s keeps h, p and q, but none of them has room for s.
  const std::vector<std::pair<std::string, Blob>> star = {
      {"h", vector_blob({{0, 1.0f}})},
      {"p", vector_blob({{0, 0.5f}, {1, kCos60}})},
      {"q", vector_blob({{0, 0.5f}, {2, kCos60}})},
      {"r", vector_blob({{0, 0.5f}, {3, kCos60}})},
      {"s", vector_blob({{0, 0.5f}, {4, kCos60}})},
  };
  // s is listed first and so is the most recent. If ties went by time instead of by id, s would
  // get edges and the case would fail.
  const std::vector<NoteRow> star_notes = {
      {"s", "S", ""}, {"h", "H", ""}, {"p", "P", ""}, {"q", "Q", ""}, {"r", "R", ""}};
  std::vector<NoteRow> linked_star = star_notes;
  // Entry 1 is h, so h and p are now a linked pair and drop out of each other's choice. That frees
  // one place in each: h keeps q, r and s, and p keeps q, r and s, which gives s its two edges.
  linked_star[1].content = "[[P]]";
  // 384 values of 4 bytes are 1536 bytes; the two extra ones make 1538, which is no whole number
  // of values.
  Blob long_blob = vector_blob({{0, 1.0f}});
  long_blob.insert(long_blob.end(), {0, 0});

  // Twenty notes in ten pairs that share one direction each (similarity 1) and meet every other note at
  // 0, where ids decide: n00, n01 and n02 are each other's next best and form a triangle.
  std::vector<NoteRow> twenty;
  std::vector<std::pair<std::string, Blob>> ten_directions;
  std::vector<GraphEdge> ten_pairs = {semantic_edge("n00", "n01", 0.0f), semantic_edge("n00", "n02", 0.0f),
                                      semantic_edge("n01", "n02", 0.0f)};
  // n03 and n13 both point along dimension 3 and have similarity 1. For its other two places n03
  // picks n00 and n01, the lowest ids among the zeros, but these have filled theirs with their own
  // partners and the rest of the triangle, so no edge comes of it.
  for (int number = 0; number < 20; ++number) {
    const std::string id = (number < 10 ? "n0" : "n") + std::to_string(number);
    twenty.push_back({id, "Note " + id, ""});
    ten_directions.emplace_back(id, vector_blob({{static_cast<std::size_t>(number % 10), 1.0f}}));
    if (number >= 10) ten_pairs.push_back(semantic_edge("n0" + std::to_string(number - 10), id, 1.0f));
  }

  // There is no lower limit on similarity within the valid range, so two opposite vectors are
  // joined with weight -1. Outside it a pair is dropped: 2 * -1 = -2 for a and b, and NaN for d
  // with any note, since NaN times 0 is still NaN. The last case differs from links: a tag edge
  // and a meaning edge may join the same two notes.
  run_cases({
      {"best three with ties broken by id",
       star_notes,
       star,
       {semantic_edge("h", "p", 0.5f), semantic_edge("h", "q", 0.5f), semantic_edge("h", "r", 0.5f),
        semantic_edge("p", "q", 0.25f), semantic_edge("p", "r", 0.25f), semantic_edge("q", "r", 0.25f)}},
      {"twenty notes in ten pairs", twenty, ten_directions, ten_pairs},
      {"a linked pair is not compared",
       linked_star,
       star,
       {explicit_edge("h", "p"), semantic_edge("h", "q", 0.5f), semantic_edge("h", "r", 0.5f),
        semantic_edge("h", "s", 0.5f), semantic_edge("p", "q", 0.25f), semantic_edge("p", "r", 0.25f),
        semantic_edge("p", "s", 0.25f), semantic_edge("q", "r", 0.25f)}},
      {"the only two vectors are joined however far apart; no vector or a 1538-byte blob joins nothing",
       {{"a", "A", ""}, {"b", "B", ""}, {"c", "C", ""}, {"d", "D", ""}},
       {{"a", vector_blob({{0, 1.0f}})}, {"b", vector_blob({{0, -1.0f}})}, {"d", long_blob}},
       {semantic_edge("a", "b", -1.0f)}},
      {"a value below -1 or NaN is no candidate",
       {{"a", "A", ""}, {"b", "B", ""}, {"c", "C", ""}, {"d", "D", ""}},
       {{"a", vector_blob({{0, 2.0f}})},
        {"b", vector_blob({{0, -1.0f}})},
        {"c", vector_blob({{1, 1.0f}})},
        {"d", vector_blob({{0, std::nanf("")}, {1, 1.0f}})}},
       {semantic_edge("a", "c", 0.0f), semantic_edge("b", "c", 0.0f)}},
      // 1 + 1e8 rounds to 1e8 in single precision, so the sum in index order is 0, not 1.
      {"products are summed in index order in single precision",
       {{"a", "A", ""}, {"b", "B", ""}},
       {{"a", vector_blob({{0, 1.0f}, {1, 1e8f}, {2, -1e8f}})}, {"b", vector_blob({{0, 1.0f}, {1, 1.0f}, {2, 1.0f}})}},
       {semantic_edge("a", "b", 0.0f)}},
      {"a shared tag does not keep neighbours apart",
       {{"a", "A", "#x"}, {"b", "B", "#x"}},
       {{"a", vector_blob({{0, 1.0f}})}, {"b", vector_blob({{0, 0.1f}})}},
       {tag_edge("a", "b"), semantic_edge("a", "b", 0.1f)}},
  });
}

TEST(KnowledgeGraph, NodesAreTheNotesMostRecentFirstWithLabelsAndClusters) {
  GraphIndex index;
  index.add_note({"n-plan", "  Plan", ""}, 500);
  // Added before n-blank-a with the same time. The expected output has n-blank-a first, so equal
  // times are ordered by id and not by insertion.
  index.add_note({"n-blank-b", "   ", ""}, 400);
  index.add_note({"n-blank-a", "", ""}, 400);
  std::string long_title;
  // Each æ takes two bytes in UTF-8. The label is expected to hold 120 of them, 240 bytes, so the
  // limit counts characters and cannot cut one in half.
  for (int count = 0; count < 130; ++count) long_title += "æ";
  index.add_note({"n-long", long_title, ""}, 300);
  index.add_note({"n-ctrl", "Tab\there\u0085", ""}, 200);
  index.add_note({"n-spaces", "\u00A0\u2003", ""}, 100);
  index.add_cluster_member("n-plan", "cluster-a");
  index.add_cluster_member("n-plan", "cluster-b");  // the later row counts
  index.add_cluster_member("n-long", "cluster-a");

  const auto graph = build_knowledge_graph(index.db());
  ASSERT_TRUE(graph.has_value());
  std::string hundred_twenty;
  for (int count = 0; count < 120; ++count) hundred_twenty += "æ";
  // Labels are the titles as stored: the leading blanks of "  Plan" and the control characters of
  // n-ctrl survive. Only a title of nothing but white space, including U+00A0 and U+2003, is
  // replaced by "Ny note". A note in no cluster gets null rather than a missing key.
  EXPECT_EQ(write_json(serialize_knowledge_graph(*graph)).value(),
            "{\"nodes\":["
            "{\"id\":\"n-plan\",\"label\":\"  Plan\",\"clusterId\":\"cluster-b\"},"
            "{\"id\":\"n-blank-a\",\"label\":\"Ny note\",\"clusterId\":null},"
            "{\"id\":\"n-blank-b\",\"label\":\"Ny note\",\"clusterId\":null},"
            "{\"id\":\"n-long\",\"label\":\"" +
                hundred_twenty +
                "\",\"clusterId\":\"cluster-a\"},"
                "{\"id\":\"n-ctrl\",\"label\":\"Tab\\there\u0085\",\"clusterId\":null},"
                "{\"id\":\"n-spaces\",\"label\":\"Ny note\",\"clusterId\":null}"
                "],\"edges\":[]}");
}

TEST(KnowledgeGraph, KeepsTheSixHundredMostRecentNotes) {
  GraphIndex index;
  // One transaction for all the inserts; otherwise SQLite would commit each of the 601 rows on its
  // own, which is much slower on a file.
  index.execute("BEGIN");
  index.add_note({"oldest", "Oldest", ""}, 0);
  index.add_note({"last-kept", "Last kept", ""}, 1);
  // Times 2 to 599 give 598 notes. With oldest, last-kept and linker that makes 601, one more than
  // is kept, and the lowest time, 0, drops out. The link to it then finds no target.
  for (int number = 2; number < 600; ++number) index.add_note({"n" + std::to_string(number), "", ""}, number);
  index.add_note({"linker", "Linker", "[[Oldest]] [[Last kept]]"}, 600);
  index.execute("COMMIT");

  const auto graph = build_knowledge_graph(index.db());
  ASSERT_TRUE(graph.has_value());
  ASSERT_EQ(graph->nodes.size(), 600u);
  EXPECT_EQ(graph->nodes.front().id, "linker");
  EXPECT_EQ(graph->nodes.back().id, "last-kept");
  EXPECT_THAT(graph->edges, ElementsAreArray({explicit_edge("linker", "last-kept")}));
}

TEST(KnowledgeGraph, RowsThatCannotBeReadAreLeftOut) {
  GraphIndex index;
  index.add_note({"linker", "Linker", "[[Plan]] [[Budget]]"}, 3);
  // These inserts name no columns and depend on the schema's order: id, title, content,
  // updated_at. The linker asks for Plan and Budget, so a row that was kept in spite of its bad
  // value would show up as an edge as well as a node.
  index.execute("INSERT INTO notes VALUES ('blob-title', x'506c616e', '', 2)");  // the bytes of "Plan"
  // Title and id are fine here; only the content is no valid UTF-8. One bad column is enough to
  // lose the whole row.
  index.execute("INSERT INTO notes VALUES ('bad-text', 'Budget', CAST(x'ff' AS TEXT), 1)");
  index.execute("INSERT INTO notes VALUES (NULL, 'Seven', '', 0)");
  const auto graph = build_knowledge_graph(index.db());
  ASSERT_TRUE(graph.has_value());
  ASSERT_EQ(graph->nodes.size(), 1u);
  EXPECT_EQ(graph->nodes[0].id, "linker");
  EXPECT_TRUE(graph->edges.empty());
}

TEST(KnowledgeGraph, FailsWithTheDatabaseTextWhenAQueryCannotBePrepared) {
  // An empty database in memory, without the application's schema, so the query for the notes
  // fails first. The error carries SQLite's own text with nothing added to it.
  auto bare = sqlite::Connection::open(":memory:", SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE).value();
  const auto without_notes = build_knowledge_graph(bare);
  ASSERT_FALSE(without_notes.has_value());
  EXPECT_EQ(without_notes.error().message, "no such table: notes");

  GraphIndex index;
  index.execute("DROP TABLE note_clusters");
  const auto without_clusters = build_knowledge_graph(index.db());
  ASSERT_FALSE(without_clusters.has_value());
  EXPECT_EQ(without_clusters.error().message, "no such table: note_clusters");
}

TEST(KnowledgeGraph, WithoutTheVectorTableTheGraphHasLinksAndTags) {
  GraphIndex index;
  index.add_notes({{"a", "A", "[[B]]"}, {"b", "B", "#x"}, {"c", "C", "#x"}});
  // Unlike the tables for notes and clusters, a missing vector table is no error: the graph is
  // built and merely lacks meaning edges.
  index.execute("DROP TABLE note_embeddings");
  const auto graph = build_knowledge_graph(index.db());
  ASSERT_TRUE(graph.has_value()) << graph.error().message;
  expect_edges(graph->edges, {explicit_edge("a", "b"), tag_edge("b", "c")});
}

TEST(KnowledgeGraph, RecordsAreWrittenInDeclaredKeyOrder) {
  EXPECT_EQ(write_json(serialize_graph_node({"a", "Plan", std::nullopt})).value(),
            "{\"id\":\"a\",\"label\":\"Plan\",\"clusterId\":null}");
  EXPECT_EQ(write_json(serialize_graph_edge({"a", "b", 1.0f, GraphEdgeType::kTags})).value(),
            "{\"source\":\"a\",\"target\":\"b\",\"weight\":1.0,\"edgeType\":\"tags\"}");
  // The weight is written with the shortest digits that identify the single-precision value.
  // Widened to double first, 1/61 would come out with a longer tail.
  EXPECT_EQ(write_json(serialize_graph_edge({"a", "b", 1.0f / 61.0f, GraphEdgeType::kSemantic})).value(),
            "{\"source\":\"a\",\"target\":\"b\",\"weight\":0.016393442,\"edgeType\":\"semantic\"}");
  EXPECT_EQ(write_json(serialize_graph_edge({"b", "a", 1.0f, GraphEdgeType::kExplicit})).value(),
            "{\"source\":\"b\",\"target\":\"a\",\"weight\":1.0,\"edgeType\":\"explicit\"}");
}

TEST(KnowledgeGraph, NormalizeLinkTitle) {
  struct Case {
    const char* name;
    std::string title;
    std::string key;
  };
  // Control characters go before blanks are collapsed. In "  Project \t Plan " the tab vanishes
  // and leaves two blanks, which become one; in "Pl\tan" nothing is left between the letters.
  // U+0085 counts as a control character although Unicode also lists it as white space.
  // Lower-casing follows the full Unicode rules: İ becomes two code points, and a sigma at the end
  // of a word gets its final form.
  const Case cases[] = {
      {"trimmed, lower-cased, blanks collapsed", "  Project \t Plan ", "project plan"},
      {"a control character vanishes without a blank", "Pl\tan\nA\u0085B", "planab"},
      {"white space that is no control character separates", "a\u00A0\u2003b\u3000", "a b"},
      {"full lower-casing", "İSTANBUL ΟΔΟΣ", "i\u0307stanbul \u03BF\u03B4\u03BF\u03C2"},
      {"blank", " \t ", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(normalize_link_title(c.title), c.key);
  }
}

TEST(TextFilters, StripControlCharsDropsC0AndC1Controls) {
  // The explicit length 3 keeps the zero byte, at which a plain literal would end. Unlike
  // normalize_link_title, the function leaves white space such as U+00A0 alone, even when doubled,
  // and a byte that is no UTF-8 turns into U+FFFD.
  const std::string with_controls = std::string("a\0b", 3) + "\t\r\n\x1f\x7f\u0080\u0085\u009f" + "é\u00A0\u00A0z";
  EXPECT_EQ(strip_control_chars(with_controls), "abé\u00A0\u00A0z");
  EXPECT_EQ(strip_control_chars("ok\xff"), "ok\uFFFD");
}

}  // namespace
}  // namespace cairn::semantic
