#pragma once

// The keywords of a run of topic clusters, counted one cluster at a time by whichever thread takes it
// next. The writer of the clusters takes them in creation order with take(), counting clusters itself
// while the one it needs is not ready, and helper threads call count_rest() to count the later clusters
// meanwhile; so the words of later clusters are counted while earlier ones are being stored. Each
// cluster is counted exactly once, by one thread, with that thread's own KeywordCounter, so the
// keywords do not depend on which thread counted them. take() belongs to one thread; count_rest() and
// stop() may be called from any number of threads at once.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "semantic/cluster_keywords.h"

namespace cairn::semantic {

// Note contents by position in the note list; none for a note whose row is gone.
using NoteContents = std::vector<std::optional<std::string>>;

class ClusterWordQueue {
 public:
  // `titles` and `contents` by note position; `members` holds the positions of each cluster. All three
  // must outlive the queue and stay unchanged while it is used.
  ClusterWordQueue(std::span<const std::string> titles, const NoteContents& contents,
                   std::span<const std::vector<std::size_t>> members);
  ClusterWordQueue(const ClusterWordQueue&) = delete;
  ClusterWordQueue& operator=(const ClusterWordQueue&) = delete;

  // The keywords of cluster `cluster`, or none when a member's content is not well-formed UTF-8.
  // Positions of such members are appended to `unreadable`.
  std::optional<std::vector<std::string>> take(std::size_t cluster, KeywordCounter& counter,
                                               std::vector<std::size_t>& unreadable);

  // Counts clusters not yet taken by any thread until none is left or stop() is called; the positions of
  // members whose content is not well-formed UTF-8 are appended to `unreadable`.
  void count_rest(KeywordCounter& counter, std::vector<std::size_t>& unreadable);

  // Clusters not yet taken will not be counted: the writer gave up.
  void stop() { stopped_.store(true, std::memory_order_relaxed); }

 private:
  enum class Counted : std::uint8_t { kNotYet, kReadable, kUnreadable };

  void count(std::size_t cluster, KeywordCounter& counter, std::vector<std::size_t>& unreadable);

  std::span<const std::string> titles_;
  const NoteContents& contents_;
  std::span<const std::vector<std::size_t>> members_;
  // keywords_[c] is written once by the thread that counts cluster c, before counted_[c] is released.
  std::vector<std::vector<std::string>> keywords_;
  std::unique_ptr<std::atomic<Counted>[]> counted_;
  std::atomic<std::size_t> next_{0};  // the next cluster no thread has taken yet
  std::atomic<bool> stopped_{false};
};

// One KeywordCounter and one list of members whose content is not well-formed UTF-8 for each thread
// that counts.
struct PartCounters {
  PartCounters(const StopWords& stop_words, std::size_t parts)
      : counters(parts, KeywordCounter(stop_words)), unreadable(parts) {}

  // The positions found by all parts, sorted.
  std::vector<std::size_t> all_unreadable() const;

  std::vector<KeywordCounter> counters;
  std::vector<std::vector<std::size_t>> unreadable;
};

}  // namespace cairn::semantic
