#pragma once

// Words and search terms of a question. A word is a maximal run of letters and digits (Unicode
// Alphabetic or Numeric); every other character separates words. The search terms of a question are
// the stems of its words of at least three characters that are not stop words; the notes path uses
// them to keep keyword-only search hits that really mention the question and to pick the passage of
// a long note that the model sees.
//
// Pure functions without state; any thread. Lengths count Unicode scalar values.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "semantic/search.h"

namespace cairn::assistant {

// The next word of `text` at or after byte `offset`, which moves past it; none when no word is left.
// The view points into `text`.
std::optional<std::string_view> next_word(std::string_view text, std::size_t& offset);

// Like next_word, but skips words of fewer than 3 characters and words equal, byte for byte, to one
// of the stop words. The stop words are lower-case, so callers lower-case the text first.
std::optional<std::string_view> next_keyword(std::string_view text, std::size_t& offset);

// Every word of `text` in order, as views into it.
std::vector<std::string_view> collect_words(std::string_view text);

// The search terms of a question, in order of first appearance and without duplicates: the keywords
// of its full lower-case form, each cut to a stem. A word of up to 4 characters stays whole, one of 5
// to 7 keeps its first 4, a longer one loses its last 3 ("budgetgruppen" gives "budgetgrup").
std::vector<std::string> question_keywords(std::string_view question);

// Whether a search hit is worth showing the model. A hit found by meaning (alone or together with
// keywords) always is; a keyword-only hit only when some search term of the question occurs in the
// lower-cased title + "\n" + content. A question without search terms keeps no keyword-only hit.
bool hit_mentions_question(std::string_view question, semantic::MatchType match_type, std::string_view title,
                           std::string_view content);

}  // namespace cairn::assistant
