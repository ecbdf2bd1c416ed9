#include "semantic/search.h"

#include <algorithm>
#include <cstddef>
#include <limits>
#include <unordered_map>
#include <utility>

#include "base/json_write.h"
#include "base/text.h"
#include "semantic/messages.h"
#include "semantic/stored_row.h"
#include "semantic/stored_vectors.h"
#include "semantic/text_filters.h"
#include "semantic/vector.h"

namespace cairn::semantic {
namespace {

constexpr std::size_t kMaxKeywordTerms = 12;
// Below this a note is not similar enough to count as found by meaning.
constexpr float kMinSimilarity = 0.3f;
// Reciprocal-rank fusion: a note at rank r of a list gains 1 / (60 + r).
constexpr float kRankOffset = 60.0f;

// The snippet comes from column 1 (content), without marks, at most 18 tokens, "…" where text is left
// out (keyword_snippet.h). FTS5's rank puts the best match first.
constexpr std::string_view kKeywordSql =
    "SELECT n.id, n.title, keyword_snippet(notes_fts) "
    "FROM notes_fts "
    "JOIN notes n ON notes_fts.rowid = n.rowid "
    "WHERE notes_fts MATCH ?1 "
    "ORDER BY rank "
    "LIMIT ?2";

// The note of a stored vector, with its title and content prefix (the snippet of a note found by
// meaning alone), read for the best rows only, so that a search neither looks up nor pulls the content
// of every note.
constexpr std::string_view kVectorNoteSql =
    "SELECT n.id, n.title, SUBSTR(n.content, 1, 180) "
    "FROM note_embeddings e "
    "JOIN notes n ON e.note_id = n.id "
    "WHERE e.rowid = ?1";

// A note in one of the two ranked lists, with the text it would show.
struct ListedNote {
  std::string id;
  std::string title;
  std::string text;      // the snippet, or the content prefix
  float similarity = 0;  // vector list only
};

// Each list is cut to twice the hits asked for, so that fusion sees at most 4 × limit notes.
std::uint64_t list_length(std::uint64_t limit) {
  constexpr std::uint64_t kMaxLength = std::numeric_limits<std::int64_t>::max();
  return limit > kMaxLength / 2 ? kMaxLength : limit * 2;
}

// The keyword rows in rank order. A row that cannot be read is skipped; a failing step fails the
// search, so that a damaged file is never answered as "nothing found".
Result<std::vector<ListedNote>> read_keyword_hits(IndexSession& index, const std::string& fts_query,
                                                  std::uint64_t length) {
  auto statement = index.statement(kKeywordSql);
  if (!statement.has_value()) return statement.error();
  if (auto bound = (*statement)->bind_all(std::string_view(fts_query), static_cast<std::int64_t>(length));
      !bound.has_value()) {
    return bound.error();
  }
  std::vector<ListedNote> rows;
  while (true) {
    auto row = (*statement)->step();
    if (!row.has_value()) return row.error();
    if (!*row) break;
    auto id = stored_text(**statement, 0);
    auto title = stored_text(**statement, 1);
    auto snippet = stored_text(**statement, 2);
    if (!id || !title || !snippet) continue;
    rows.push_back(ListedNote{std::move(*id), std::move(*title), std::move(*snippet)});
  }
  return rows;
}

// The query's unit vector. The raw query is embedded, as typed.
Result<Vector> embed_query(EmbeddingModel& model, std::string_view query) {
  auto embedded = model.embed({std::string(query)}, 1);
  if (!embedded.has_value()) return embedded.error();
  if (embedded->empty()) return Error{std::string(kNoQueryVectorText)};
  const Vector& values = embedded->front();
  if (values.size() != kEmbeddingDimension) {
    return Error{std::string(kUnexpectedDimensionText) + std::to_string(values.size())};
  }
  return normalize_vector(values);
}

// Most alike first; equal similarities in rowid order, the order in which a scan of the table meets
// the rows. Rowids are unique, so this is a strict order and any sort gives the same list.
bool ranks_before(const ScoredRow& a, const ScoredRow& b) {
  return a.similarity != b.similarity ? a.similarity > b.similarity : a.rowid < b.rowid;
}

// The stored notes at least kMinSimilarity alike to the query, ranked, at most `length` of them.
// Vectors whose note row is gone or unusable are skipped. Only the rows that are listed are put in
// order: a heap hands them out best first, so a common query that keeps thousands of rows sorts only
// the few it lists.
Result<std::vector<ListedNote>> read_vector_hits(IndexSession& index, const Vector& query_vector,
                                                 std::uint64_t length) {
  auto stored = index.vectors();
  if (!stored.has_value()) return stored.error();
  auto note = index.statement(kVectorNoteSql);
  if (!note.has_value()) return note.error();

  std::vector<ScoredRow> scored = (*stored)->at_least(query_vector, kMinSimilarity);
  const auto after = [](const ScoredRow& a, const ScoredRow& b) { return ranks_before(b, a); };
  std::make_heap(scored.begin(), scored.end(), after);
  std::vector<ListedNote> rows;
  for (auto end = scored.end(); end != scored.begin() && rows.size() < length; --end) {
    std::pop_heap(scored.begin(), end, after);
    const ScoredRow& candidate = *(end - 1);
    (*note)->reset();
    if (!(*note)->bind(1, candidate.rowid).has_value()) continue;
    auto row = (*note)->step();
    if (!row.has_value()) return row.error();
    if (!*row) continue;
    auto id = stored_text(**note, 0);
    auto title = stored_text(**note, 1);
    auto prefix = stored_text(**note, 2);
    if (!id || !title || !prefix) continue;
    rows.push_back(ListedNote{std::move(*id), std::move(*title), std::move(*prefix), candidate.similarity});
  }
  return rows;
}

// One note's share of the fusion, in the order notes were first met.
struct FusedNote {
  std::string id;
  float score = 0;
  std::string title;
  std::string snippet;
  bool has_text = false;
  bool by_keyword = false;
  bool by_meaning = false;
  float similarity = 0;
};

class Fusion {
 public:
  void add_keyword_list(std::vector<ListedNote>& rows) {
    for (std::size_t rank = 1; rank <= rows.size(); ++rank) {
      ListedNote& row = rows[rank - 1];
      FusedNote& note = note_for(row.id, rank);
      // A keyword row's text always wins: its snippet shows why the note matched.
      note.title = std::move(row.title);
      note.snippet = std::move(row.text);
      note.has_text = true;
      note.by_keyword = true;
    }
  }

  void add_vector_list(std::vector<ListedNote>& rows) {
    for (std::size_t rank = 1; rank <= rows.size(); ++rank) {
      ListedNote& row = rows[rank - 1];
      FusedNote& note = note_for(row.id, rank);
      if (!note.has_text) {
        note.title = std::move(row.title);
        note.snippet = std::move(row.text);
        note.has_text = true;
      }
      note.similarity = row.similarity;
      note.by_meaning = true;
    }
  }

  // The best `limit` hits, best first. Equal scores keep the order in which notes were first met.
  std::vector<SearchHit> best(std::uint64_t limit) && {
    std::vector<SearchHit> hits;
    hits.reserve(notes_.size());
    for (FusedNote& note : notes_) {
      if (auto hit = build_search_hit(note)) hits.push_back(std::move(*hit));
    }
    std::stable_sort(hits.begin(), hits.end(),
                     [](const SearchHit& a, const SearchHit& b) { return a.score > b.score; });
    if (hits.size() > limit) hits.resize(static_cast<std::size_t>(limit));
    return hits;
  }

 private:
  // The note's entry with 1 / (60 + rank) added, in single precision.
  FusedNote& note_for(const std::string& id, std::size_t rank) {
    auto [found, inserted] = index_.try_emplace(id, notes_.size());
    if (inserted) {
      notes_.emplace_back();
      notes_.back().id = id;
    }
    FusedNote& note = notes_[found->second];
    note.score += 1.0f / (kRankOffset + static_cast<float>(rank));
    return note;
  }

  static std::optional<SearchHit> build_search_hit(FusedNote& note) {
    if (!note.has_text) return std::nullopt;
    const MatchType type = note.by_keyword && note.by_meaning ? MatchType::kHybrid
                           : note.by_keyword                  ? MatchType::kKeyword
                                                              : MatchType::kSemantic;
    return SearchHit{std::move(note.id), std::move(note.title), std::move(note.snippet), note.score, type,
                     note.similarity};
  }

  std::vector<FusedNote> notes_;
  std::unordered_map<std::string, std::size_t> index_;  // note id -> position in notes_
};

}  // namespace

std::string_view match_type_name(MatchType type) {
  switch (type) {
    case MatchType::kKeyword:
      return "KEYWORD";
    case MatchType::kSemantic:
      return "SEMANTIC";
    case MatchType::kHybrid:
      return "HYBRID";
  }
  return "KEYWORD";
}

ordered_json serialize_search_hit(const SearchHit& hit) {
  ordered_json out = ordered_json::object();
  out["note_id"] = hit.note_id;
  out["title"] = hit.title;
  out["snippet"] = hit.snippet;
  out["score"] = float32_json(hit.score);
  out["match_type"] = match_type_name(hit.match_type);
  out["similarity"] = float32_json(hit.similarity);
  return out;
}

std::optional<std::string> quote_fts_keyword(std::string_view word) {
  const std::string kept = keep_token_chars(word);
  if (kept.empty()) return std::nullopt;
  // The filter already drops the double quote; the term is still quoted so that even a bare AND, OR,
  // NOT or NEAR is read as a word.
  std::string term = "\"";
  for (const char c : kept) {
    if (c != '"') term.push_back(c);
  }
  term.push_back('"');
  return term;
}

std::string build_fts_query(std::string_view query) {
  std::string joined;
  std::size_t terms = 0;
  for (const std::string_view word : split_white_space(query)) {
    if (terms == kMaxKeywordTerms) break;
    const auto term = quote_fts_keyword(word);
    if (!term) continue;
    if (terms > 0) joined += " OR ";
    joined += *term;
    ++terms;
  }
  return joined;
}

Result<std::vector<SearchHit>> run_hybrid_search(IndexSession& index, const ModelProvider& model,
                                                 std::string_view query, std::uint64_t limit) {
  const std::uint64_t length = list_length(limit);

  std::vector<ListedNote> keyword_rows;
  if (const std::string fts_query = build_fts_query(query); !fts_query.empty()) {
    auto rows = read_keyword_hits(index, fts_query, length);
    if (!rows.has_value()) return rows.error();
    keyword_rows = std::move(rows).value();
  }

  std::vector<ListedNote> vector_rows;
  if (EmbeddingModel* embedding_model = query.empty() || !model ? nullptr : model(); embedding_model != nullptr) {
    auto query_vector = embed_query(*embedding_model, query);
    if (!query_vector.has_value()) return query_vector.error();
    auto rows = read_vector_hits(index, *query_vector, length);
    if (!rows.has_value()) return rows.error();
    vector_rows = std::move(rows).value();
  }

  Fusion fusion;
  fusion.add_keyword_list(keyword_rows);
  fusion.add_vector_list(vector_rows);
  return std::move(fusion).best(limit);
}

}  // namespace cairn::semantic
