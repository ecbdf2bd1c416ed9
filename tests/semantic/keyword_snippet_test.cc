#include "semantic/keyword_snippet.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "semantic/search.h"
#include "semantic/stored_notes.h"

namespace cairn::semantic {
namespace {

using testing::StoredNotes;
using namespace std::string_literals;

// Every row that `fts_query` matches, with SQLite's built-in snippet as the search asked for it before
// and ours; a NULL snippet is "<null>", a failed statement is its text.
struct RowSnippets {
  std::int64_t rowid = 0;
  std::string built_in;
  std::string ours;
};

std::string text_or_null(const sqlite::Statement& statement, int column) {
  return statement.column_type(column) == SQLITE_NULL ? "<null>" : statement.column_text(column);
}

Result<std::vector<RowSnippets>> snippets_of(sqlite::Connection& db, const std::string& fts_query) {
  auto statement = db.prepare(
      "SELECT rowid, snippet(notes_fts, 1, '', '', '…', 18), keyword_snippet(notes_fts) "
      "FROM notes_fts WHERE notes_fts MATCH ?1 ORDER BY rowid");
  if (!statement.has_value()) return statement.error();
  if (auto bound = statement->bind(1, fts_query); !bound.has_value()) return bound.error();
  std::vector<RowSnippets> rows;
  while (true) {
    auto row = statement->step();
    if (!row.has_value()) return row.error();
    if (!*row) return rows;
    rows.push_back(RowSnippets{statement->column_int64(0), text_or_null(*statement, 1), text_or_null(*statement, 2)});
  }
}

// Compares every matching row; gives the number of rows compared.
std::size_t expect_same_snippets(sqlite::Connection& db, const std::string& fts_query) {
  SCOPED_TRACE(fts_query);
  auto rows = snippets_of(db, fts_query);
  EXPECT_TRUE(rows.has_value()) << rows.error().message;
  if (!rows.has_value()) return 0;
  for (const RowSnippets& row : *rows) {
    EXPECT_EQ(row.ours, row.built_in) << "row " << row.rowid;
  }
  return rows->size();
}

std::string repeated(std::string_view piece, std::size_t times) {
  std::string text;
  for (std::size_t i = 0; i < times; ++i) text.append(piece);
  return text;
}

// Notes of the shapes that steer the built-in's choice and its text: the window clamped at either end
// of the note, a note shorter than the window, sentence starts after "." and ":" with the text's start
// preferred, hits of several terms competing with repeats of one, text outside the tokens at both
// ends, two-token terms (also where a one-token term starts at the same token, which decides how far
// the hits reach), a hit only in the title, an empty note, and a NUL byte (SQLite cuts each piece of
// its text at one).
TEST(KeywordSnippet, EqualsTheBuiltInSnippetAtTheEdges) {
  struct Case {
    const char* name;
    std::string title;
    std::string content;
    std::string query;
  };
  const std::string twenty =
      "et to tre fire fem seks syv otte ni ti elleve tolv tretten fjorten femten seksten sytten "
      "atten nitten tyve";
  const Case cases[] = {
      {"hit at the first token", "a", "kaffe " + twenty, "kaffe"},
      {"hit at the last token", "a", twenty + " kaffe", "kaffe"},
      {"hit in the middle", "a", twenty + " kaffe " + twenty, "kaffe"},
      {"fewer tokens than the window", "a", "(te og kaffe!)", "kaffe"},
      {"exactly the window's tokens", "a",
       "en to tre fire fem seks syv otte ni ti elleve tolv tretten fjorten "
       "femten seksten sytten kaffe...",
       "kaffe"},
      {"one token more than the window", "a", "  " + twenty.substr(0, twenty.find(" nitten")) + " kaffe. ", "kaffe"},
      {"sentence start after a full stop", "a", twenty + ". Nu kaffe " + twenty, "kaffe"},
      {"sentence start after a colon and a line break", "a", twenty + ":\n\tNu er der kaffe " + twenty, "kaffe"},
      {"a full stop without space starts nothing", "a", twenty + ".Nu kaffe " + twenty, "kaffe"},
      {"the text's start beats a sentence start", "a", "Om kaffe. " + twenty + ". Mere kaffe " + twenty, "kaffe"},
      {"two terms beat repeats of one", "a", repeated("te ", 40) + twenty + " te kaffe te " + twenty,
       "\"te\" OR \"kaffe\""},
      {"a word repeated 3,000 times", "a", repeated("ord ", 3000), "ord"},
      {"a word repeated in sentences", "a", repeated("Ord ord ord. ", 500), "ord"},
      {"non-ASCII letters folded", "a", twenty + " ÆBLE, Straße og æble " + twenty, "\"æble\" OR \"STRASSE\""},
      {"a two-token term", "a", twenty + " foo-bar foo bar-foo " + twenty, "\"foo-bar\""},
      {"terms of one and two tokens at one token", "a", twenty + " foo foo bar " + twenty, "\"foo\" OR \"foo-bar\""},
      {"hit only in the title", "kaffe", twenty + " " + twenty, "kaffe"},
      {"empty content", "kaffe", "", "kaffe"},
      {"a NUL byte in the shown text", "a", twenty + " kaf\0fe kaffe\0 te "s + twenty, "\"kaffe\" OR \"te\""},
  };
  StoredNotes notes;
  for (std::size_t index = 0; index < std::size(cases); ++index) {
    notes.add("note-" + std::to_string(index), cases[index].title, cases[index].content);
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_GT(expect_same_snippets(notes.db(), c.query), 0u);
  }
}

// Several hundred notes from a small vocabulary with letters beyond ASCII, punctuation and sentence
// ends, from a few tokens to thousands, searched as the search builds its queries: one to three words,
// OR'ed.
TEST(KeywordSnippet, EqualsTheBuiltInSnippetOnGeneratedNotes) {
  const std::vector<std::string> words = {"ord",  "kaffe", "Kaffe", "te", "æble", "ÆBLE",    "straße", "søster",
                                          "déjà", "vu",    "møde",  "42", "x",    "foo-bar", "bar",    "ĳs"};
  const std::vector<std::string> gaps = {" ",  " ",   " ",  " ",   " ",   ", ",  ". ",  ": ",
                                         ".",  "\n",  "! ", "? ",  " — ", " (",  ") ",  ".\n\n",
                                         "\t", "...", "; ", " \"", "\" ", ":\t", " - ", "…"};
  std::mt19937 random(20240611);
  const auto pick = [&random](const std::vector<std::string>& from) { return from[random() % from.size()]; };
  const std::size_t kNoteTokenLimits[] = {17, 22, 200, 1000};

  StoredNotes notes;
  notes.execute("BEGIN");
  for (int index = 0; index < 400; ++index) {
    const std::size_t limit = kNoteTokenLimits[random() % std::size(kNoteTokenLimits)];
    const std::size_t tokens = random() % (limit + 1);
    // Some notes use few words, so that one word fills them.
    const std::size_t vocabulary = random() % 3 == 0 ? 2 : words.size();
    std::string content = random() % 4 == 0 ? pick(gaps) : "";
    for (std::size_t token = 0; token < tokens; ++token) {
      content += words[random() % vocabulary];
      if (token + 1 < tokens || random() % 3 == 0) content += random() % 3 == 0 ? pick(gaps) : " ";
    }
    notes.add("note-" + std::to_string(index), pick(words) + " " + pick(words), content);
  }
  notes.execute("COMMIT");

  std::size_t compared = 0;
  for (int query = 0; query < 30; ++query) {
    std::string text = pick(words);
    for (std::size_t more = random() % 3; more > 0; --more) text += " " + pick(words);
    compared += expect_same_snippets(notes.db(), build_fts_query(text));
  }
  // The queries found notes of every shape; a corpus that matched little would prove little.
  EXPECT_GT(compared, 5000u);
}

// The column sizes live apart from the hits: a damaged size that puts the last hit at or past the
// column's end fails the query as a damaged file instead of reading outside the text.
TEST(KeywordSnippet, AHitAtOrPastTheColumnsEndIsADamagedFile) {
  struct Case {
    const char* name;
    const char* sizes;  // varints: the title's tokens, then the content's
    bool damaged;
  };
  // The content "alpha beta gamma delta" has its hit "delta" at token 3.
  const Case cases[] = {
      {"the true size", "0104", false},
      {"the hit one past the end", "0103", true},
      {"the hit well past the end", "0102", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StoredNotes notes;
    notes.add("n1", "t", "alpha beta gamma delta");
    ASSERT_TRUE(notes.db().execute(std::string("UPDATE notes_fts_docsize SET sz = X'") + c.sizes + "'").has_value());
    auto rows = snippets_of(notes.db(), "delta");
    if (c.damaged) {
      ASSERT_FALSE(rows.has_value());
      EXPECT_NE(rows.error().message.find("malformed"), std::string::npos) << rows.error().message;
    } else {
      ASSERT_TRUE(rows.has_value()) << rows.error().message;
      ASSERT_EQ(rows->size(), 1u);
      EXPECT_EQ(rows->front().ours, "alpha beta gamma delta");
    }
  }
}

}  // namespace
}  // namespace cairn::semantic
