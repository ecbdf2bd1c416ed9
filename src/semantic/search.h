#pragma once

// Hybrid search over the index: the notes ranked once by the full-text index (keywords) and once by
// the similarity of their stored vectors to the query's vector (meaning), the two rankings fused by
// reciprocal rank. Runs on the semantic worker thread with its index session and model: the keyword
// list comes from the full-text index, the vector list from one pass over the session's vectors in
// memory.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json_read.h"
#include "base/result.h"
#include "semantic/embedding_model.h"
#include "semantic/index_session.h"

namespace cairn::semantic {

// How a hit was found: by keywords only, by meaning only, or both ways.
enum class MatchType { kKeyword, kSemantic, kHybrid };

// "KEYWORD", "SEMANTIC" or "HYBRID".
std::string_view match_type_name(MatchType type);

struct SearchHit {
  std::string note_id;
  std::string title;
  std::string snippet;  // the full-text snippet, else the first 180 characters of the content
  float score = 0;      // fused reciprocal-rank score
  MatchType match_type = MatchType::kKeyword;
  float similarity = 0;  // to the query's vector; 0 when the note was not found by meaning
};

// {"note_id", "title", "snippet", "score", "match_type", "similarity"}, the numbers in their short
// 32-bit form.
ordered_json serialize_search_hit(const SearchHit& hit);

// One word as a quoted full-text term: only letters, numbers, "-" and "_" survive, so nothing of the
// full-text query syntax can; none when nothing survives.
std::optional<std::string> quote_fts_keyword(std::string_view word);

// The full-text query of a search text: the terms of its first 12 words that give one, joined by
// " OR "; empty when no word gives a term.
std::string build_fts_query(std::string_view query);

// The best `limit` notes for `query`, best first. The caller has trimmed and cut the query and
// clamped the limit. `model` is asked for the embedding model only when the query is not empty; when it
// gives none the search goes on with keywords alone. Fails on a keyword statement that cannot be
// prepared or bound, stored vectors that cannot be read, a vector statement that cannot be prepared,
// and a query embedding that fails or is unusable; unusable rows are skipped.
Result<std::vector<SearchHit>> run_hybrid_search(IndexSession& index, const ModelProvider& model,
                                                 std::string_view query, std::uint64_t limit);

}  // namespace cairn::semantic
