/*
 * Cuts text into words, filters them down to search terms and tests search hits against those
 * terms. Scanning rests on next_word, which moves a byte offset owned by the caller; next_keyword
 * repeats it until a word passes the length and stop-word tests. question_keywords feeds it a
 * lower-cased copy and reduces the words to distinct stems, and hit_mentions_question looks for
 * those stems in the equally lower-cased text of a hit. Words travel as views until they are
 * stemmed, so the scanned string must outlive them.
 */
#include "assistant/keywords.h"

#include <algorithm>
#include <iterator>
#include <unordered_set>

#include "base/text.h"

namespace cairn::assistant {
namespace {

// Danish and English words that say nothing about what a question is after. Words of one or two
// characters never reach this list, so its short entries are inert; it is kept as written.
constexpr std::string_view kStopWords[] = {
    "og",      "i",      "jeg",   "det",   "at",      "en",      "den",    "til",    "er",      "som",     "på",
    "de",      "med",    "han",   "af",    "for",     "ikke",    "der",    "var",    "mig",     "sig",     "men",
    "et",      "har",    "om",    "vi",    "min",     "havde",   "ham",    "hun",    "nu",      "over",    "da",
    "fra",     "du",     "ud",    "sin",   "dem",     "os",      "op",     "man",    "hans",    "hvor",    "eller",
    "hvad",    "skal",   "selv",  "her",   "alle",    "vil",     "blev",   "kunne",  "ind",     "når",     "være",
    "dog",     "noget",  "ville", "jo",    "deres",   "efter",   "ned",    "skulle", "denne",   "end",     "dette",
    "mit",     "også",   "under", "have",  "dig",     "anden",   "hvis",   "mine",   "hvordan", "hvorfor", "hvem",
    "hvilken", "hvilke", "kan",   "må",    "lave",    "laver",   "fik",    "får",    "få",      "gøre",    "gør",
    "dine",    "vores",  "the",   "an",    "of",      "to",      "in",     "is",     "are",     "was",     "how",
    "what",    "why",    "who",   "which", "do",      "does",    "and",    "or",     "on",      "with",    "my",
    "me",      "can",    "you",   "your",  "about",   "this",    "that",   "mine",   "sagde",   "siger",   "står",
    "findes",  "finde",  "nogle", "nogen", "hvornår", "hvilket", "bliver", "blevet",
};
// Counts entries, not distinct words: "mine" stands in the list twice. Adding or removing an entry
// stops the build until this number follows.
static_assert(std::size(kStopWords) == 129);

// Measured in characters, not bytes: "få" is two characters and falls short, though it takes three
// bytes in UTF-8.
constexpr std::size_t kMinKeywordChars = 3;

bool is_stop_word(std::string_view word) {
  return std::find(std::begin(kStopWords), std::end(kStopWords), word) != std::end(kStopWords);
}

// Keeps a prefix so that other endings of the word still match: "noterne" (7) gives "note",
// "kedlerne" (8) gives "kedle". Cutting by characters keeps "æ", "ø" and "å" whole.
std::string stem(std::string_view word) {
  const std::size_t chars = count_chars(word);
  if (chars <= 4) return std::string(word);
  if (chars <= 7) return truncate_chars(word, 4);
  return truncate_chars(word, chars - 3);
}

}  // namespace

std::optional<std::string_view> next_word(std::string_view text, std::size_t& offset) {
  std::size_t start = std::string_view::npos;
  while (offset < text.size()) {
    // decode_next moves `offset` past the character, so its first byte is remembered here; it
    // becomes the start of a word or the end of one.
    const std::size_t at = offset;
    const char32_t cp = decode_next(text, offset);
    if (is_alphanumeric(cp)) {
      if (start == std::string_view::npos) start = at;
    } else if (start != std::string_view::npos) {
      // The separator is already consumed: in "a, b" the first call returns "a" and leaves
      // `offset` at 2, on the blank.
      return text.substr(start, at - start);
    }
  }
  // The text ran out. A word still open reaches to the end; with none open, only separators were
  // left.
  if (start == std::string_view::npos) return std::nullopt;
  return text.substr(start);
}

std::optional<std::string_view> next_keyword(std::string_view text, std::size_t& offset) {
  while (const std::optional<std::string_view> word = next_word(text, offset)) {
    if (count_chars(*word) >= kMinKeywordChars && !is_stop_word(*word)) return word;
  }
  return std::nullopt;
}

std::vector<std::string_view> collect_words(std::string_view text) {
  std::vector<std::string_view> words;
  std::size_t offset = 0;
  while (const std::optional<std::string_view> word = next_word(text, offset)) words.push_back(*word);
  return words;
}

std::vector<std::string> question_keywords(std::string_view question) {
  // Named, not a temporary, because the words found below are views into it.
  const std::string lower = to_lower(question);
  std::vector<std::string> stems;
  // Beside the ordered list, so that a long text with thousands of different words is read in one pass.
  std::unordered_set<std::string> seen;
  std::size_t offset = 0;
  while (const std::optional<std::string_view> word = next_keyword(lower, offset)) {
    std::string s = stem(*word);
    // The set takes a copy, so `s` is still intact when it is moved into the list. "noter" and
    // "noterne" both give "note" and leave one entry.
    if (seen.insert(s).second) stems.push_back(std::move(s));
  }
  return stems;
}

bool hit_mentions_question(std::string_view question, semantic::MatchType match_type, std::string_view title,
                           std::string_view content) {
  if (match_type != semantic::MatchType::kKeyword) return true;
  const std::vector<std::string> stems = question_keywords(question);
  if (stems.empty()) return false;
  std::string haystack;
  haystack.reserve(title.size() + 1 + content.size());
  // Stems hold only letters and digits, so the line break keeps a match from running from the
  // title's end into the content.
  haystack.append(title).append("\n").append(content);
  const std::string lower = to_lower(haystack);
  // One stem is enough, and it may sit inside a longer word: "katt" from "katte" is also found in
  // "skatte".
  return std::any_of(stems.begin(), stems.end(),
                     [&](const std::string& s) { return lower.find(s) != std::string::npos; });
}

}  // namespace cairn::assistant
