#include "assistant/answer_text.h"

#include <array>
#include <cstddef>
#include <unordered_map>
#include <unordered_set>

#include "assistant/answer_numbers.h"
#include "assistant/messages.h"
#include "base/text.h"

namespace cairn::assistant {
namespace {

constexpr std::string_view kGeneralMarker = "almen viden:";  // lower-cased; 12 bytes in any case

constexpr std::array<std::string_view, 4> kRefusalOpenings = {"det kan jeg", "jeg kan", "jeg kunne", "det kunne jeg"};

// A refusal or not-found answer is one short sentence; longer texts that mention it say more.
constexpr std::size_t kMaxRefusalWords = 12;

constexpr std::size_t kMinRepetitionWords = 24;
constexpr std::size_t kRepeatedRunWords = 12;
constexpr int kRepeatedRunCount = 3;
constexpr std::size_t kMinVarietyWords = 30;
constexpr float kMinDistinctWordShare = 0.2f;

bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

// Skips white space and any of the given list marks at the start of `text`.
std::string_view skip_marks(std::string_view text, std::u32string_view marks) {
  std::size_t offset = 0;
  while (offset < text.size()) {
    std::size_t next = offset;
    const char32_t cp = decode_next(text, next);
    if (!is_white_space(cp) && marks.find(cp) == std::u32string_view::npos) break;
    offset = next;
  }
  return text.substr(offset);
}

// The length of "[" + one or more ASCII digits + "]" at `offset`, or 0.
std::size_t any_citation_mark_length(std::string_view text, std::size_t offset) {
  if (offset >= text.size() || text[offset] != '[') return 0;
  std::size_t end = offset + 1;
  while (end < text.size() && is_ascii_digit(text[end])) ++end;
  if (end == offset + 1 || end >= text.size() || text[end] != ']') return 0;
  return end + 1 - offset;
}

// Moves a sentence end at `end` past the citation marks that follow it across white space.
std::size_t take_trailing_citations(std::string_view text, std::size_t end) {
  for (;;) {
    std::size_t at = end;
    while (at < text.size()) {
      std::size_t next = at;
      if (!is_white_space(decode_next(text, next))) break;
      at = next;
    }
    if (at == end) return end;
    const std::size_t mark = any_citation_mark_length(text, at);
    if (mark == 0) return end;
    end = at + mark;
  }
}

// The lines of a text split at "\n", each without a "\r" that stood right before its line break.
std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) {
      lines.push_back(text.substr(start));
      return lines;
    }
    std::string_view line = text.substr(start, end - start);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    start = end + 1;
  }
}

std::size_t count_words(std::string_view text) { return split_white_space(text).size(); }

}  // namespace

AnswerSections split_general_section(std::string_view answer) {
  std::size_t line_start = 0;
  for (;;) {
    std::size_t line_end = answer.find('\n', line_start);
    if (line_end == std::string_view::npos) line_end = answer.size();
    const std::string_view line = answer.substr(line_start, line_end - line_start);
    const std::string_view rest = skip_marks(line, U"#*-\u2022");
    // No character outside ASCII lower-cases to a letter of the marker, so a match is always the
    // marker's own 12 bytes.
    if (to_lower(truncate_chars(rest, kGeneralMarker.size())) == kGeneralMarker) {
      const std::size_t general_start = static_cast<std::size_t>(rest.data() - answer.data()) + kGeneralMarker.size();
      AnswerSections sections{.notes = trim_white_space(answer.substr(0, line_start)), .general = std::nullopt};
      const std::string_view general = trim_white_space(answer.substr(general_start));
      if (!general.empty()) sections.general = general;
      return sections;
    }
    if (line_end == answer.size()) break;
    line_start = line_end + 1;
  }
  return AnswerSections{.notes = trim_white_space(answer), .general = std::nullopt};
}

std::vector<std::string_view> split_sentences(std::string_view text) {
  std::vector<std::string_view> sentences;
  auto add = [&](std::size_t start, std::size_t end) {
    const std::string_view sentence = trim_white_space(text.substr(start, end - start));
    if (!sentence.empty()) sentences.push_back(sentence);
  };
  std::size_t start = 0;
  std::size_t offset = 0;
  while (offset < text.size()) {
    const char c = text[offset++];
    // The terminators are ASCII, and no byte of a multi-byte character is, so bytes can be walked.
    if (c != '.' && c != '!' && c != '?') continue;
    bool ends = offset == text.size();
    if (!ends) {
      std::size_t next = offset;
      ends = is_white_space(decode_next(text, next));
    }
    if (!ends) continue;
    const std::size_t end = take_trailing_citations(text, offset);
    add(start, end);
    start = end;
    offset = end;
  }
  add(start, text.size());
  return sentences;
}

bool is_refusal_sentence(std::string_view sentence) {
  const std::string rest = to_lower(skip_marks(sentence, U"-*\u2022"));
  bool opens = false;
  for (std::string_view opening : kRefusalOpenings) opens = opens || rest.starts_with(opening);
  return opens && rest.find("ikke finde") != std::string::npos && rest.find("i dine noter") != std::string::npos &&
         count_words(rest) <= kMaxRefusalWords;
}

bool answers_and_refuses(std::string_view text) {
  bool refuses = false;
  bool cites = false;
  for (std::string_view line : split_lines(text)) {
    for (std::string_view sentence : split_sentences(line)) {
      if (is_refusal_sentence(sentence)) {
        refuses = true;
      } else if (!extract_citation_numbers(sentence).empty()) {
        cites = true;
      }
    }
  }
  return refuses && cites;
}

bool is_not_found_answer(std::string_view text) {
  const std::string lower = to_lower(text);
  const bool says_not_found =
      lower.find("ikke finde") != std::string::npos || lower.find("ikke fundet") != std::string::npos;
  return says_not_found && count_words(text) <= kMaxRefusalWords && !answers_and_refuses(text);
}

std::string remove_refusal_sentences(std::string_view text) {
  std::string result;
  for (std::string_view line : split_lines(text)) {
    std::string kept;
    for (std::string_view sentence : split_sentences(line)) {
      if (is_refusal_sentence(sentence)) continue;
      if (!kept.empty()) kept.push_back(' ');
      kept.append(sentence);
    }
    if (kept.empty()) continue;
    if (!result.empty()) result.push_back('\n');
    result.append(kept);
  }
  if (result.empty()) return std::string(kNotFoundSentence);
  return result;
}

bool is_repetitive(std::string_view text) {
  std::vector<std::string> words;
  for (std::string_view word : split_white_space(text)) words.push_back(to_lower(word));
  if (words.size() < kMinRepetitionWords) return false;

  std::unordered_map<std::string, int> runs;
  for (std::size_t first = 0; first + kRepeatedRunWords <= words.size(); ++first) {
    // Words hold no white space, so a blank keeps the words of a run apart.
    std::string run;
    for (std::size_t k = first; k < first + kRepeatedRunWords; ++k) {
      if (k > first) run.push_back(' ');
      run.append(words[k]);
    }
    if (++runs[std::move(run)] >= kRepeatedRunCount) return true;
  }

  if (words.size() < kMinVarietyWords) return false;
  const std::unordered_set<std::string_view> distinct(words.begin(), words.end());
  return static_cast<float>(distinct.size()) / static_cast<float>(words.size()) < kMinDistinctWordShare;
}

}  // namespace cairn::assistant
