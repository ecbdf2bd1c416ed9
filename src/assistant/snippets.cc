#include "assistant/snippets.h"

#include <algorithm>
#include <tuple>
#include <unordered_map>
#include <vector>

#include "assistant/keywords.h"
#include "base/text.h"

namespace cairn::assistant {
namespace {

constexpr std::size_t kMaxMatches = 4000;
constexpr std::size_t kMaxCountedMatches = 20;
constexpr std::string_view kEllipsis = "\u2026";

using Chars = std::vector<char32_t>;

Chars decode_all(std::string_view text) {
  Chars chars;
  chars.reserve(text.size());
  std::size_t offset = 0;
  while (offset < text.size()) chars.push_back(decode_next(text, offset));
  return chars;
}

std::string encode(const Chars& chars, std::size_t begin, std::size_t end) {
  std::string out;
  out.reserve(end - begin);
  for (std::size_t i = begin; i < end; ++i) append_utf8(out, chars[i]);
  return out;
}

// Lower-cases character by character, each character replaced by the first character of its full
// lower-case mapping, so that a position in the result is the same position in the text.
class PositionKeepingLower {
 public:
  char32_t operator()(char32_t cp) {
    if (cp < 0x80) return (cp >= U'A' && cp <= U'Z') ? cp + (U'a' - U'A') : cp;
    const auto known = cache_.find(cp);
    if (known != cache_.end()) return known->second;
    std::string one;
    append_utf8(one, cp);
    const std::string lower = to_lower(one);
    std::size_t offset = 0;
    const char32_t first = lower.empty() ? cp : decode_next(lower, offset);
    cache_.emplace(cp, first);
    return first;
  }

 private:
  std::unordered_map<char32_t, char32_t> cache_;
};

struct Match {
  std::size_t position;
  std::size_t term;
};

// Matches at word starts, sorted by position and then term index, at most kMaxMatches. Walking the
// positions in order and the terms in index order at each one yields them already sorted, so the
// walk can stop at the bound.
std::vector<Match> find_matches(const Chars& lower, const std::vector<Chars>& terms) {
  std::vector<Match> matches;
  for (std::size_t pos = 0; pos < lower.size(); ++pos) {
    if (pos > 0 && is_alphanumeric(lower[pos - 1])) continue;
    for (std::size_t t = 0; t < terms.size(); ++t) {
      const Chars& term = terms[t];
      if (term.empty() || term.size() > lower.size() - pos) continue;
      if (!std::equal(term.begin(), term.end(), lower.begin() + static_cast<std::ptrdiff_t>(pos))) continue;
      matches.push_back({pos, t});
      if (matches.size() == kMaxMatches) return matches;
    }
  }
  return matches;
}

// Slides the window over the matches: both its start and its end only move forward as the anchors
// do, so each match enters and leaves the counts once.
std::size_t best_window_start(const std::vector<Match>& matches, std::size_t term_count, std::size_t primary_count,
                              std::size_t text_chars, std::size_t limit) {
  const std::size_t lead = limit / 4;
  const std::size_t max_start = text_chars - limit;
  std::vector<std::size_t> per_term(term_count, 0);
  std::size_t primary_distinct = 0;
  std::size_t context_distinct = 0;
  std::size_t inside = 0;
  std::size_t first = 0;  // first match inside the window
  std::size_t next = 0;   // first match past the window's end, once added

  auto add = [&](const Match& m) {
    if (per_term[m.term]++ == 0) ++(m.term < primary_count ? primary_distinct : context_distinct);
    ++inside;
  };
  auto remove = [&](const Match& m) {
    if (--per_term[m.term] == 0) --(m.term < primary_count ? primary_distinct : context_distinct);
    --inside;
  };

  std::tuple<std::size_t, std::size_t, std::size_t> best{0, 0, 0};
  std::size_t best_start = 0;
  bool have_best = false;
  for (const Match& anchor : matches) {
    const std::size_t start = std::min(anchor.position >= lead ? anchor.position - lead : 0, max_start);
    const std::size_t end = start + limit;
    while (next < matches.size() && matches[next].position < end) add(matches[next++]);
    while (first < next && matches[first].position < start) remove(matches[first++]);
    const std::tuple<std::size_t, std::size_t, std::size_t> score{primary_distinct, context_distinct,
                                                                  std::min(inside, kMaxCountedMatches)};
    if (!have_best || score > best) {
      best = score;
      best_start = start;
      have_best = true;
    }
  }
  return best_start;
}

}  // namespace

std::string extract_snippets(std::string_view text, std::string_view primary, std::string_view secondary,
                             std::size_t limit_chars) {
  const Chars chars = decode_all(text);
  if (chars.size() <= limit_chars) return std::string(trim_white_space(text));

  std::vector<std::string> terms = question_keywords(primary);
  const std::size_t primary_count = terms.size();
  for (std::string& term : question_keywords(secondary)) {
    if (std::find(terms.begin(), terms.begin() + static_cast<std::ptrdiff_t>(primary_count), term) ==
        terms.begin() + static_cast<std::ptrdiff_t>(primary_count)) {
      terms.push_back(std::move(term));
    }
  }
  std::vector<Chars> term_chars;
  term_chars.reserve(terms.size());
  for (const std::string& term : terms) term_chars.push_back(decode_all(term));

  Chars lower;
  lower.reserve(chars.size());
  PositionKeepingLower lower_char;
  for (const char32_t cp : chars) lower.push_back(lower_char(cp));

  const std::vector<Match> matches = find_matches(lower, term_chars);
  std::size_t start = best_window_start(matches, terms.size(), primary_count, chars.size(), limit_chars);

  if (start > 0) {
    const std::size_t look_end = std::min(start + limit_chars / 4, chars.size());
    for (std::size_t i = start; i < look_end; ++i) {
      if (chars[i] == U'\n') {
        start = i + 1;
        break;
      }
    }
  }
  const std::size_t end = std::min(start + limit_chars, chars.size());

  std::string passage;
  if (start > 0) passage.append(kEllipsis);
  passage.append(trim_white_space(encode(chars, start, end)));
  if (start + limit_chars < chars.size()) passage.append(kEllipsis);
  return passage;
}

}  // namespace cairn::assistant
