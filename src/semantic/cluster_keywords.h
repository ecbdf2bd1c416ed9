#pragma once

// The names of a topic cluster: the words that occur most often in the titles and texts of its notes,
// and the title made of the first of them. Pure; any thread.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace cairn::semantic {

inline constexpr std::size_t kClusterKeywordCount = 5;
inline constexpr std::size_t kMinKeywordChars = 3;
inline constexpr std::string_view kUntitledTopic = "Untitled topic";

// A set of words with a count for each: open addressing over one array of slots, the words' bytes kept
// one after another in a single string. Word counting is most of the work of naming clusters, and this
// takes no allocation per word and few cache misses per look-up.
class WordTable {
 public:
  static std::uint64_t hash_of(std::string_view word);

  // The count of `word`, or null when it is not in the table.
  std::uint64_t* find(std::string_view word, std::uint64_t hash);
  const std::uint64_t* find(std::string_view word, std::uint64_t hash) const;
  void insert(std::string_view word, std::uint64_t hash, std::uint64_t count);
  // Empties the table; a table of ordinary size keeps its memory for the next use.
  void clear();

  // Calls visit(word, count) for every word, in no particular order.
  template <class Visit>
  void for_each(Visit visit) const {
    for (const Slot& slot : slots_) {
      if (slot.bytes != 0) visit(std::string_view(bytes_).substr(slot.offset, slot.bytes), slot.count);
    }
  }

 private:
  struct Slot {
    std::uint64_t hash = 0;
    std::size_t offset = 0;
    std::size_t bytes = 0;  // 0 for a free slot; words are never empty
    std::uint64_t count = 0;
  };

  std::size_t slot_of(std::string_view word, std::uint64_t hash) const;
  void grow();

  std::vector<Slot> slots_;
  std::size_t used_ = 0;
  std::string bytes_;
};

// The English and Danish words that say nothing about a topic.
class StopWords {
 public:
  StopWords();
  bool contains(std::string_view lower_case_word, std::uint64_t hash) const {
    return lower_case_word.size() <= longest_bytes_ && words_.find(lower_case_word, hash) != nullptr;
  }

 private:
  WordTable words_;
  std::size_t longest_bytes_ = 0;
};

// Counts the words of the texts given to it. A word is a run of letters and digits (Unicode Alphabetic,
// or general category Nd, Nl or No), lower-cased in full; words of fewer than kMinKeywordChars
// characters and stop words are not counted.
class KeywordCounter {
 public:
  explicit KeywordCounter(const StopWords& stop_words) : stop_words_(stop_words) {}

  // Counts the words of `text` and tells whether it is well-formed UTF-8. The words of a text that is
  // not may have been counted in part.
  bool add_text(std::string_view text);

  // The `count` most frequent words, most frequent first and equal counts in ascending byte order.
  std::vector<std::string> top_keywords(std::size_t count) const;

  // Forgets the counts, to count the words of other texts.
  void clear() { counts_.clear(); }

 private:
  // What the reading of a word found out about it on the way.
  struct WordShape {
    bool simple = true;         // only ASCII and U+00C0 to U+00FF, which are lower-cased here
    bool has_capitals = false;  // among those
    std::size_t two_byte_chars = 0;
  };

  void count_word(std::string_view word, const WordShape& shape);

  const StopWords& stop_words_;
  WordTable counts_;
  std::string lowered_;  // the lower case of the word being counted, when it differs
};

// The first three keywords joined by a middle dot (U+00B7) between blanks, or kUntitledTopic when there are
// none.
std::string cluster_title(std::span<const std::string> keywords);

}  // namespace cairn::semantic
