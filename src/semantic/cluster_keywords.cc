#include "semantic/cluster_keywords.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <utility>

#include "base/text.h"

namespace cairn::semantic {
namespace {

// Compared with the lower-cased word; the entries shorter than kMinKeywordChars never match, since such
// words are dropped first, and stay for the completeness of the list.
constexpr std::string_view kStopWords[] = {
    "the",     "and",   "for",     "with",    "this",   "that",    "from",  "into",  "about",   "note",    "notes",
    "have",    "has",   "had",     "will",    "would",  "should",  "could", "can",   "not",     "are",     "was",
    "were",    "been",  "you",     "your",    "they",   "their",   "there", "here",  "what",    "when",    "where",
    "how",     "who",   "which",   "also",    "just",   "like",    "some",  "than",  "then",    "them",    "these",
    "those",   "very",  "more",    "most",    "such",   "only",    "og",    "det",   "den",     "der",     "de",
    "en",      "et",    "til",     "fra",     "med",    "som",     "på",    "i",     "af",      "om",      "er",
    "at",      "jeg",   "du",      "han",     "hun",    "vi",      "man",   "vor",   "vores",   "jeres",   "deres",
    "min",     "din",   "sin",     "mit",     "dit",    "sit",     "mine",  "dine",  "sine",    "ikke",    "skal",
    "kan",     "vil",   "må",      "bør",     "har",    "havde",   "var",   "blive", "bliver",  "blev",    "være",
    "nye",     "ny",    "nyt",     "alle",    "denne",  "dette",   "disse", "hvor",  "hvad",    "hvordan", "hvornår",
    "hvorfor", "hvem",  "hvilken", "hvilket", "hvilke", "når",     "men",   "eller", "også",    "kun",     "bare",
    "lige",    "godt",  "meget",   "mere",    "mest",   "nogle",   "noget", "nogen", "ingen",   "alt",     "altid",
    "aldrig",  "efter", "før",     "under",   "over",   "ind",     "ud",    "op",    "ned",     "her",     "så",
    "nu",      "da",    "hvis",    "fordi",   "mens",   "uden",    "enter", "click", "klik",    "kunne",   "ville",
    "skulle",  "burde", "måtte",   "sådan",   "sådant", "sådanne", "selv",  "lidt",  "første",  "anden",   "andet",
    "andre",   "helt",  "ret",     "trykker", "trykke", "trykket", "horiz", "punkt", "punktum", "linje",   "side",
};

constexpr std::size_t kFirstSlots = 64;   // a power of two; the table doubles when half full
constexpr std::size_t kKeptSlots = 4096;  // a larger table is given back when cleared

// What an ASCII byte is to the word reader, looked up rather than worked out, since every byte of every
// note's text passes through here.
constexpr std::uint8_t kWordByte = 1;
constexpr std::uint8_t kCapitalByte = 2;
constexpr auto kAsciiKinds = [] {
  std::array<std::uint8_t, 128> kinds{};
  for (int c = '0'; c <= '9'; ++c) kinds[c] = kWordByte;
  for (int c = 'a'; c <= 'z'; ++c) kinds[c] = kWordByte;
  for (int c = 'A'; c <= 'Z'; ++c) kinds[c] = kWordByte | kCapitalByte;
  return kinds;
}();

bool is_ascii_capital(unsigned char c) { return c >= 'A' && c <= 'Z'; }
bool is_continuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// UTF-8 of U+00C0 to U+00FF is 0xC3 and one more byte. All of them are letters except U+00D7 and U+00F7
// (multiplication and division signs); U+00C0 to U+00DE lower-case to the character 0x20 above.
constexpr unsigned char kLatin1Lead = 0xC3;
constexpr unsigned char kMultiplicationSign = 0x97;
constexpr unsigned char kDivisionSign = 0xB7;
constexpr unsigned char kLastLatin1Capital = 0x9E;

}  // namespace

std::uint64_t WordTable::hash_of(std::string_view word) {
  // FNV-1a: words are short, and this is cheaper on them than a hash made for long keys.
  std::uint64_t hash = 0xcbf29ce484222325ull;
  for (const char c : word) hash = (hash ^ static_cast<unsigned char>(c)) * 0x100000001b3ull;
  return hash;
}

std::size_t WordTable::slot_of(std::string_view word, std::uint64_t hash) const {
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t index = static_cast<std::size_t>(hash) & mask;; index = (index + 1) & mask) {
    const Slot& slot = slots_[index];
    if (slot.bytes == 0) return index;
    if (slot.hash == hash && slot.bytes == word.size() &&
        std::memcmp(bytes_.data() + slot.offset, word.data(), word.size()) == 0) {
      return index;
    }
  }
}

std::uint64_t* WordTable::find(std::string_view word, std::uint64_t hash) {
  return const_cast<std::uint64_t*>(std::as_const(*this).find(word, hash));
}

const std::uint64_t* WordTable::find(std::string_view word, std::uint64_t hash) const {
  if (slots_.empty()) return nullptr;
  const Slot& slot = slots_[slot_of(word, hash)];
  return slot.bytes != 0 ? &slot.count : nullptr;
}

void WordTable::insert(std::string_view word, std::uint64_t hash, std::uint64_t count) {
  if ((used_ + 1) * 2 > slots_.size()) grow();
  Slot& slot = slots_[slot_of(word, hash)];
  if (slot.bytes != 0) {
    slot.count = count;
    return;
  }
  slot = Slot{hash, bytes_.size(), word.size(), count};
  bytes_.append(word);
  ++used_;
}

void WordTable::clear() {
  if (slots_.size() > kKeptSlots) {
    slots_ = std::vector<Slot>();
    bytes_ = std::string();
  } else {
    std::fill(slots_.begin(), slots_.end(), Slot());
    bytes_.clear();
  }
  used_ = 0;
}

void WordTable::grow() {
  std::vector<Slot> old = std::exchange(slots_, std::vector<Slot>(slots_.empty() ? kFirstSlots : slots_.size() * 2));
  const std::size_t mask = slots_.size() - 1;
  for (const Slot& slot : old) {
    if (slot.bytes == 0) continue;
    std::size_t index = static_cast<std::size_t>(slot.hash) & mask;
    while (slots_[index].bytes != 0) index = (index + 1) & mask;
    slots_[index] = slot;
  }
}

StopWords::StopWords() {
  for (const std::string_view word : kStopWords) {
    words_.insert(word, WordTable::hash_of(word), 0);
    longest_bytes_ = std::max(longest_bytes_, word.size());
  }
}

bool KeywordCounter::add_text(std::string_view text) {
  // Most words are ASCII, and most other letters in notes are from U+00C0 to U+00FF (Danish and other
  // Western European letters). Words of only those are lower-cased here byte by byte; any other word
  // goes through the full Unicode mapping, which agrees with this one on those letters.
  std::size_t start = 0;  // of the word being read
  WordShape shape;
  bool well_formed = true;
  std::size_t offset = 0;
  while (offset < text.size()) {
    const std::size_t at = offset;
    const auto byte = static_cast<unsigned char>(text[offset]);
    bool in_word;
    if (byte < 0x80) {
      ++offset;
      const std::uint8_t kind = kAsciiKinds[byte];
      in_word = (kind & kWordByte) != 0;
      shape.has_capitals |= (kind & kCapitalByte) != 0;
    } else if (byte == kLatin1Lead && offset + 1 < text.size() &&
               is_continuation(static_cast<unsigned char>(text[offset + 1]))) {
      const auto second = static_cast<unsigned char>(text[offset + 1]);
      offset += 2;
      in_word = second != kMultiplicationSign && second != kDivisionSign;
      if (in_word) {
        shape.has_capitals |= second <= kLastLatin1Capital;
        ++shape.two_byte_chars;
      }
    } else {
      const Utf8Sequence decoded = decode_utf8_at(text, offset);
      well_formed &= decoded.form == Utf8Sequence::Form::kWellFormed;
      offset += decoded.length;
      in_word = is_alphanumeric(decoded.cp);
      if (in_word) shape.simple = false;
    }
    if (!in_word) {
      if (at > start) count_word(text.substr(start, at - start), shape);
      start = offset;
      shape = WordShape();
    }
  }
  if (start < text.size()) count_word(text.substr(start), shape);
  return well_formed;
}

void KeywordCounter::count_word(std::string_view word, const WordShape& shape) {
  std::string_view lower_case = word;
  if (shape.simple) {
    if (word.size() - shape.two_byte_chars < kMinKeywordChars) return;
    if (shape.has_capitals) {
      lowered_.assign(word);
      for (std::size_t index = 0; index < lowered_.size(); ++index) {
        char& c = lowered_[index];
        if (is_ascii_capital(static_cast<unsigned char>(c))) {
          c = static_cast<char>(c - 'A' + 'a');
        } else if (static_cast<unsigned char>(c) == kLatin1Lead) {
          char& second = lowered_[++index];
          if (static_cast<unsigned char>(second) <= kLastLatin1Capital) second = static_cast<char>(second + 0x20);
        }
      }
      lower_case = lowered_;
    }
  } else {
    // A word of fewer bytes has fewer characters, also when lower-cased: the one character whose lower
    // case is longer (U+0130) takes two bytes and becomes two characters.
    if (word.size() < kMinKeywordChars) return;
    lowered_ = to_lower(word);
    if (count_chars(lowered_) < kMinKeywordChars) return;
    lower_case = lowered_;
  }
  // A stop word is never counted, so a word found in the counts needs no look-up in the stop list.
  const std::uint64_t hash = WordTable::hash_of(lower_case);
  if (std::uint64_t* count = counts_.find(lower_case, hash); count != nullptr) {
    ++*count;
  } else if (!stop_words_.contains(lower_case, hash)) {
    counts_.insert(lower_case, hash, 1);
  }
}

std::vector<std::string> KeywordCounter::top_keywords(std::size_t count) const {
  // One pass that keeps the best so far in order: a topic's notes hold thousands of different words,
  // of which only a handful are kept, so sorting them all would be wasted.
  using Counted = std::pair<std::string_view, std::uint64_t>;
  const auto more_frequent = [](const Counted& a, const Counted& b) {
    return a.second != b.second ? a.second > b.second : a.first < b.first;
  };
  std::vector<Counted> best;
  best.reserve(count + 1);
  counts_.for_each([&](std::string_view word, std::uint64_t times) {
    const Counted candidate{word, times};
    if (best.size() == count && (count == 0 || !more_frequent(candidate, best.back()))) return;
    best.insert(std::upper_bound(best.begin(), best.end(), candidate, more_frequent), candidate);
    if (best.size() > count) best.pop_back();
  });
  std::vector<std::string> keywords;
  keywords.reserve(best.size());
  for (const Counted& word : best) keywords.emplace_back(word.first);
  return keywords;
}

std::string cluster_title(std::span<const std::string> keywords) {
  if (keywords.empty()) return std::string(kUntitledTopic);
  std::string title;
  for (std::size_t index = 0; index < keywords.size() && index < 3; ++index) {
    if (index > 0) title.append(" \xC2\xB7 ");  // U+00B7 MIDDLE DOT between blanks
    title.append(keywords[index]);
  }
  return title;
}

}  // namespace cairn::semantic
