/*
 * Checks the search from the raw query to the hits. A query is turned into quoted full-text terms
 * for a keyword ranking and embedded whole for a ranking by similarity; the two lists are cut,
 * then fused by adding 1/(60 + rank) for each list a note is in. The first tests cover the terms
 * alone, the fixture the fusion on five notes with known ranks, and the rest unusable rows and
 * failures. Fake models stand in for the real one and record their calls, so expected scores can
 * be worked out by hand.
 */
#include "semantic/search.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "base/json_write.h"
#include "semantic/fake_models.h"
#include "semantic/keyword_snippet.h"
#include "semantic/stored_notes.h"
#include "semantic/text_filters.h"

namespace cairn::semantic {
namespace {

using testing::FakeModel;
using testing::first_axis;
using testing::ModelCalls;
using testing::StoredNotes;
using testing::vector_with_first;

// The hits as the page receives them.
std::string hits_json(const std::vector<SearchHit>& hits) {
  // Starts as an array, so a search without hits prints [] and not null.
  ordered_json list = ordered_json::array();
  for (const SearchHit& hit : hits) list.push_back(serialize_search_hit(hit));
  return write_json(list).value();
}

// A model that knows a fixed vector for each text and fails for any other.
FakeModel table_model(std::shared_ptr<ModelCalls> calls, std::map<std::string, Vector> table) {
  // The function owns the table, while the call record is shared so that a test can read it after
  // the search.
  return FakeModel(std::move(calls),
                   [table = std::move(table)](const std::vector<std::string>& texts) -> Result<std::vector<Vector>> {
                     std::vector<Vector> vectors;
                     for (const auto& text : texts) {
                       const auto found = table.find(text);
                       // An unlisted text fails the whole batch, so a query that was trimmed or
                       // changed before embedding shows up as a failed search.
                       if (found == table.end()) return Error{"no vector for " + text};
                       vectors.push_back(found->second);
                     }
                     return vectors;
                   });
}

// Holds the bare pointer: the model must outlive each search that uses the provider.
ModelProvider provide(EmbeddingModel* model) {
  return [model] { return model; };
}

// A provider that answers null means there is no model, which the search accepts; a model that
// returns an error is another matter, see HybridSearchFailures.
const ModelProvider kNoModel = [] { return static_cast<EmbeddingModel*>(nullptr); };

TEST(KeywordTerms, KeepTokenCharsKeepsLettersNumbersDashAndLowLine) {
  struct Case {
    const char* name;
    std::string text;
    std::string kept;
  };
  const Case cases[] = {
      {"letters of other scripts", "caf\u00e9 stra\u00dfe", "caf\u00e9stra\u00dfe"},
      {"numbers of every kind", "\u0663 7 \u2167 \u00bd", "\u06637\u2167\u00bd"},
      {"dash and low line", "foo-bar_baz", "foo-bar_baz"},
      {"punctuation, symbols and quotes", "!'\"\u20ac*^:(){}+", ""},
      {"ill-formed bytes", "a\xff\xc3z", "az"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(keep_token_chars(c.text), c.kept);
  }
}

// Inside quotes AND, OR, NOT and NEAR are plain words to the full-text parser, and a dash is not
// syntax. The cap of 12 counts terms and not words: "!" and "?" leave nothing, so w12 still gets
// in and w13 is the first one dropped. A query with no terms gives an empty string.
TEST(KeywordTerms, EachWordBecomesAQuotedTermJoinedByOr) {
  struct Case {
    const char* name;
    std::string query;
    std::string fts_query;
  };
  const Case cases[] = {
      {"quotes and trailing punctuation go", "hej \"verden\" foo-bar!", R"("hej" OR "verden" OR "foo-bar")"},
      {"operators are only words", "AND OR NOT NEAR( a*", R"("AND" OR "OR" OR "NOT" OR "NEAR" OR "a")"},
      {"a lone dash or low line is a term", "- _", R"("-" OR "_")"},
      {"an apostrophe inside a word goes", "it's", R"("its")"},
      {"words of punctuation only give none", "!!! ?? \"\" hej", R"("hej")"},
      {"Unicode white space splits", "a\u00a0b\u2003c", R"("a" OR "b" OR "c")"},
      {"the first 12 terms of 13", "w1 w2 w3 w4 w5 w6 w7 w8 w9 w10 w11 w12 w13",
       R"("w1" OR "w2" OR "w3" OR "w4" OR "w5" OR "w6" OR "w7" OR "w8" OR "w9" OR "w10" OR "w11" OR "w12")"},
      {"words without a term do not count", "! w1 w2 w3 w4 w5 w6 w7 w8 w9 w10 w11 ? w12 w13",
       R"("w1" OR "w2" OR "w3" OR "w4" OR "w5" OR "w6" OR "w7" OR "w8" OR "w9" OR "w10" OR "w11" OR "w12")"},
      {"nothing left", "?! \u20ac (*)", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(build_fts_query(c.query), c.fts_query);
  }
}

// Runs the full-text query as the search does and reports SQLite's error, if any.
std::string match_error(sqlite::Connection& db, const std::string& fts_query) {
  auto statement = db.prepare("SELECT rowid FROM notes_fts WHERE notes_fts MATCH ?1");
  if (!statement.has_value()) return statement.error().message;
  if (auto bound = statement->bind(1, fts_query); !bound.has_value()) return bound.error().message;
  // The bound text is parsed when the statement runs, so a syntax error appears here and not at
  // the prepare.
  auto done = statement->run();
  return done.has_value() ? "" : done.error().message;
}

TEST(KeywordTerms, NoQueryTextRaisesAFullTextSyntaxError) {
  StoredNotes notes;
  notes.add("a", "and near not", "or a * - _ caf\u00e9 \u0663");
  // Syntax characters, operators, separators, letters and broken bytes, to be joined at random.
  // The zero byte is built with a length because a plain literal would end at it and give an empty
  // piece.
  const std::vector<std::string> pieces = {"\"",     "'",
                                           "-",      "_",
                                           "*",      "^",
                                           ":",      "(",
                                           ")",      "{",
                                           "}",      "+",
                                           "\\",     "~",
                                           "|",      ",",
                                           ".",      "AND",
                                           "OR",     "NOT",
                                           "NEAR",   "NEAR(",
                                           " ",      "\t",
                                           "a",      "Z9",
                                           "\u00e9", "\u00df",
                                           "\u0663", "\u00a0",
                                           "\u20ac", "\U0001F600",
                                           "\xff",   std::string(1, '\0')};
  std::vector<std::string> queries = {"\"",
                                      "-",
                                      "AND",
                                      "NEAR(",
                                      "*",
                                      "\U0001F600",
                                      "\"a\" NEAR/2 \"b\"",
                                      std::string(600, 'x') + " " + std::string(600, '*')};
  // A fixed seed, so a query that fails comes up again on the next run with the same standard
  // library.
  std::mt19937 random(20240611);
  for (int round = 0; round < 3000; ++round) {
    std::string query;
    const int count = std::uniform_int_distribution<int>(1, 24)(random);
    for (int i = 0; i < count; ++i) query += pieces[random() % pieces.size()];
    queries.push_back(std::move(query));
  }
  for (const std::string& query : queries) {
    const std::string fts_query = build_fts_query(query);
    SCOPED_TRACE(query + " -> " + fts_query);
    // A query without terms has nothing to match and is not run by itself; the full search below
    // must still accept it.
    if (!fts_query.empty()) {
      EXPECT_EQ(match_error(notes.db(), fts_query), "");
    }
    auto hits = run_hybrid_search(notes.index(), kNoModel, query, 15);
    EXPECT_TRUE(hits.has_value());
  }
}

// Query "kaffe!": the model puts it on the first axis, so each note's similarity is the first value
// of its vector. The keyword ranks follow how often "kaffe" fills a note's content.
//   note     keyword rank   similarity       vector rank
//   alpha    1              -                -
//   beta     2              0.5              2
//   gamma    3              0.9              1
//   delta    -              0.3 exactly      3
//   epsilon  -              just below 0.3   (not kept)
// "kaffe" and `count` times " te".
std::string kaffe_and_te(int count) {
  std::string text = "kaffe";
  for (int i = 0; i < count; ++i) text += " te";
  return text;
}

// gamma's 41 words: the keyword snippet stops after 18 of them, the content prefix shows all.
const std::string kGammaContent = kaffe_and_te(40);
const std::string kGammaSnippet = kaffe_and_te(17) + "\u2026";

// The five notes cover each way to be found: by keywords alone, by both rankings, by meaning
// alone, and not at all. Both queries in the model's table lie on the first axis, so they rank the
// vectors alike and differ only in whether they hold a keyword term.
class HybridSearch : public ::testing::Test {
 protected:
  HybridSearch() : model_(table_model(calls_, {{"kaffe!", first_axis()}, {"?!", first_axis()}})) {
    notes_.add("alpha", "Alfa", "kaffe kaffe kaffe");
    notes_.add("beta", "Beta", "kaffe kaffe te te te", vector_with_first(0.5f));
    notes_.add("gamma", "Gamma", kGammaContent, vector_with_first(0.9f));
    notes_.add("delta", "Delta", delta_content(), vector_with_first(0.3f));
    notes_.add("epsilon", "Epsilon", "kage", vector_with_first(std::nextafter(0.3f, 0.0f)));
  }

  // 200 characters of two bytes each: the fallback snippet counts characters.
  static std::string delta_content() {
    // The content has no "kaffe", so delta has no keyword snippet and falls back to a prefix. A
    // cut at 180 bytes would leave 90 characters instead of 180.
    std::string content;
    for (int i = 0; i < 200; ++i) content += "\u00f8";
    return content;
  }

  std::string search(std::string_view query, std::uint64_t limit, const ModelProvider& model) {
    auto hits = run_hybrid_search(notes_.index(), model, query, limit);
    if (!hits.has_value()) return "error: " + hits.error().message;
    return hits_json(*hits);
  }

  // Declared before model_, whose initializer copies this pointer: members are built in the order
  // of declaration, so moving it below would hand the model a pointer that is not yet built.
  std::shared_ptr<ModelCalls> calls_ = std::make_shared<ModelCalls>();
  FakeModel model_;
  StoredNotes notes_;
};

// 1/61 as a float. A note that is not in the vector list reports a similarity of 0.0.
const std::string kAlpha = R"({"note_id":"alpha","title":"Alfa","snippet":"kaffe kaffe kaffe","score":0.016393442,)"
                           R"("match_type":"KEYWORD","similarity":0.0})";
// 2/62, second place in both lists.
const std::string kBetaBothSecond =
    R"({"note_id":"beta","title":"Beta","snippet":"kaffe kaffe te te te","score":0.032258064,)"
    R"("match_type":"HYBRID","similarity":0.5})";
// 1/61 + 1/63 is slightly more than 2/62, so first and third place beat second place twice:
// 0.032266 against 0.032258.
const std::string kGammaBoth = R"({"note_id":"gamma","title":"Gamma","snippet":")" + kGammaSnippet +
                               R"(","score":0.03226646,"match_type":"HYBRID","similarity":0.9})";
std::string delta_json(std::string_view score) {
  std::string prefix;
  for (int i = 0; i < 180; ++i) prefix += "\u00f8";
  return R"({"note_id":"delta","title":"Delta","snippet":")" + prefix + R"(","score":)" + std::string(score) +
         R"(,"match_type":"SEMANTIC","similarity":0.3})";
}

TEST_F(HybridSearch, FusesBothRankingsByReciprocalRank) {
  // gamma 1/61 + 1/63 with its keyword snippet, beta 1/62 + 1/62, alpha 1/61, delta 1/63 with the
  // first 180 characters of its content; epsilon falls under the similarity floor.
  EXPECT_EQ(search("kaffe!", 15, provide(&model_)),
            "[" + kGammaBoth + "," + kBetaBothSecond + "," + kAlpha + "," + delta_json("0.015873017") + "]");
  // The raw query is embedded on its own.
  EXPECT_EQ(calls_->texts, (std::vector<std::vector<std::string>>{{"kaffe!"}}));
  // One call with one text: the notes' stored vectors are used as they are, and no content is
  // embedded during a search.
  EXPECT_EQ(calls_->batch_sizes, (std::vector<std::size_t>{1}));
}

// With limit 2 each list may hold four rows, so gamma's third place among the keywords counts
// again and puts it back ahead of beta. Alpha and delta are ranked as well, but the final cut to
// the limit drops them.
TEST_F(HybridSearch, EachListIsCutToTwiceTheLimit) {
  struct Case {
    const char* name;
    std::uint64_t limit;
    std::string hits;
  };
  const Case cases[] = {
      // Two rows per list: gamma's keyword rank 3 is cut, so it scores 1/61 by meaning alone and
      // beta leads.
      {"limit 1", 1, "[" + kBetaBothSecond + "]"},
      {"limit 2", 2, "[" + kGammaBoth + "," + kBetaBothSecond + "]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(search("kaffe!", c.limit, provide(&model_)), c.hits);
  }
}

// A missing model is not an error. The scores are the keyword parts alone, 1/61, 1/62 and 1/63,
// and delta is absent because only its vector could have found it.
TEST_F(HybridSearch, WithoutAModelEveryHitIsFoundByKeywords) {
  EXPECT_EQ(search("kaffe!", 15, kNoModel),
            "[" + kAlpha + "," +
                R"({"note_id":"beta","title":"Beta","snippet":"kaffe kaffe te te te","score":0.016129032,)"
                R"("match_type":"KEYWORD","similarity":0.0},)"
                R"({"note_id":"gamma","title":"Gamma","snippet":")" +
                kGammaSnippet + R"(","score":0.015873017,"match_type":"KEYWORD","similarity":0.0}])");
}

// "?!" leaves no term, so the keyword list is empty and the vector ranks alone give 1/61, 1/62 and
// 1/63. Gamma shows its whole content of 125 characters, which is within the 180 of the prefix.
// With no model either, both lists are empty and the search still succeeds.
TEST_F(HybridSearch, AQueryWithoutTermsIsFoundByMeaningOnly) {
  EXPECT_EQ(search("?!", 15, provide(&model_)),
            R"([{"note_id":"gamma","title":"Gamma","snippet":")" + kGammaContent +
                R"(","score":0.016393442,"match_type":"SEMANTIC","similarity":0.9},)"
                R"({"note_id":"beta","title":"Beta","snippet":"kaffe kaffe te te te","score":0.016129032,)"
                R"("match_type":"SEMANTIC","similarity":0.5},)" +
                delta_json("0.015873017") + "]");
  EXPECT_EQ(search("?!", 15, kNoModel), "[]");
}

// Every unusable row would be the most alike (its vector, where it has one, is the query's); with limit
// 1 the vector list keeps 2 rows, and only the two usable notes below them fill it.
TEST(HybridSearchRows, UnusableRowsAreSkippedBeforeTheListIsCut) {
  StoredNotes notes;
  notes.add("good", "Good", "indhold", vector_with_first(0.5f));
  notes.add("fair", "Fair", "indhold", vector_with_first(0.4f));
  const std::vector<unsigned char> blob = vector_to_blob(first_axis());
  struct Case {
    const char* id;
    std::vector<unsigned char> bytes;
  };
  // A usable blob is 1536 bytes, 384 floats of four. The 383 and 385 values are whole numbers of
  // floats, so a check for divisibility by four would let them through; the length itself has to
  // match.
  const Case cases[] = {
      {"short-by-one-byte", {blob.begin(), blob.end() - 1}},
      {"two-bytes-too-many",
       [&] {
         auto bytes = blob;
         bytes.insert(bytes.end(), {0, 0});
         return bytes;
       }()},
      {"383-values", {blob.begin(), blob.end() - 4}},
      {"385-values",
       [&] {
         auto bytes = blob;
         bytes.insert(bytes.end(), {0, 0, 0, 0});
         return bytes;
       }()},
      {"empty", {}},
  };
  for (const Case& c : cases) {
    notes.add(c.id, c.id, "indhold");
    notes.add_vector_blob(c.id, c.bytes);
  }
  notes.add("text-vector", "Text", "indhold");
  // SQLite types belong to the value and not the column, so text can sit where the vector's blob
  // is expected.
  notes.execute("INSERT INTO note_embeddings VALUES ('text-vector', 'hash', 'not a blob', 1)");
  // Here the vector is good and the title is at fault: it is a blob, which SQLite does not turn
  // into text on insert.
  notes.execute("INSERT INTO notes VALUES ('blob-title', x'00', 'indhold', 1)");
  notes.add_vector_blob("blob-title", blob);
  // Turned off so that a vector can be stored for a note that has no row in notes.
  notes.execute("PRAGMA foreign_keys = OFF");
  notes.add_vector_blob("note-gone", blob);

  auto calls = std::make_shared<ModelCalls>();
  FakeModel model = table_model(calls, {{"?", first_axis()}});
  auto hits = run_hybrid_search(notes.index(), provide(&model), "?", 1);
  ASSERT_TRUE(hits.has_value()) << hits.error().message;
  EXPECT_EQ(hits_json(*hits), R"([{"note_id":"good","title":"Good","snippet":"indhold","score":0.016393442,)"
                              R"("match_type":"SEMANTIC","similarity":0.5}])");
  // With room for every row the unusable ones are still absent, so they are left out and not
  // merely ranked lower.
  hits = run_hybrid_search(notes.index(), provide(&model), "?", 15);
  ASSERT_TRUE(hits.has_value()) << hits.error().message;
  EXPECT_EQ(hits_json(*hits), R"([{"note_id":"good","title":"Good","snippet":"indhold","score":0.016393442,)"
                              R"("match_type":"SEMANTIC","similarity":0.5},)"
                              R"({"note_id":"fair","title":"Fair","snippet":"indhold","score":0.016129032,)"
                              R"("match_type":"SEMANTIC","similarity":0.4}])");
}

// The query "kaffe" would find the note by keyword, yet the search fails instead of falling back
// as it does without a model. The vector is checked for its presence, its dimension and its norm:
// a norm of zero or NaN cannot be scaled to one.
TEST(HybridSearchFailures, AnUnusableQueryVectorFailsTheSearch) {
  StoredNotes notes;
  notes.add("a", "Kaffe", "kaffe", first_axis());
  struct Case {
    const char* name;
    Result<std::vector<Vector>> answer;
    std::string error;
  };
  const Case cases[] = {
      {"the model fails", Error{"tokenizer failed"}, "tokenizer failed"},
      {"no vector", std::vector<Vector>{}, "Embedding-model returnerede ingen vektor."},
      {"383 values", std::vector<Vector>{Vector(383, 1.0f)}, "Uventet embedding-dimension: 383"},
      {"all zero", std::vector<Vector>{Vector(kEmbeddingDimension, 0.0f)}, "Embedding-vektor har ugyldig norm."},
      {"not a number", std::vector<Vector>{Vector(kEmbeddingDimension, std::nanf(""))},
       "Embedding-vektor har ugyldig norm."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeModel model(std::make_shared<ModelCalls>(), [&c](const std::vector<std::string>&) { return c.answer; });
    auto hits = run_hybrid_search(notes.index(), provide(&model), "kaffe", 15);
    ASSERT_FALSE(hits.has_value());
    EXPECT_EQ(hits.error().message, c.error);
  }
}

TEST(HybridSearchFailures, AStatementThatCannotBePreparedFailsWithSqliteText) {
  auto opened = sqlite::Connection::open(":memory:", SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  ASSERT_TRUE(opened.has_value());
  IndexSession index(std::move(opened).value());
  // Borrowed from the session, which now owns the connection; valid as long as index is.
  sqlite::Connection* db = &index.connection();
  // As every open of the index does, so that only the missing tables stop the statements.
  ASSERT_TRUE(register_keyword_snippet(*db).has_value());
  auto calls = std::make_shared<ModelCalls>();
  FakeModel model = table_model(calls, {{"kaffe", first_axis()}});

  auto without_tables = run_hybrid_search(index, provide(&model), "kaffe", 15);
  ASSERT_FALSE(without_tables.has_value());
  // Both tables are missing and the error names notes_fts, so the keyword statement is the first
  // to be prepared.
  EXPECT_EQ(without_tables.error().message, "no such table: notes_fts");

  // Adds what the keyword statement needs and leaves out note_embeddings, so the search gets one
  // step further. The model matters here: its query vector is what takes the search on to the
  // stored vectors.
  ASSERT_TRUE(db->execute("CREATE TABLE notes (id TEXT PRIMARY KEY, title TEXT NOT NULL, content TEXT NOT NULL, "
                          "updated_at INTEGER NOT NULL); "
                          "CREATE VIRTUAL TABLE notes_fts USING fts5(title, content, content='notes', "
                          "content_rowid='rowid')")
                  .has_value());
  auto without_vectors = run_hybrid_search(index, provide(&model), "kaffe", 15);
  ASSERT_FALSE(without_vectors.has_value());
  EXPECT_EQ(without_vectors.error().message, "no such table: note_embeddings");
}

}  // namespace
}  // namespace cairn::semantic
