/*
 * Hands out clusters through one shared atomic index, so a thread that claims a cluster is the
 * only one to count it. Both take() and count_rest() claim this way and pass the cluster to
 * count(), which stores the keywords and then publishes the cluster's state. take() reads that
 * state before it touches the keywords, so no lock is needed.
 */
#include "semantic/cluster_word_queue.h"

#include <algorithm>
#include <utility>

namespace cairn::semantic {

ClusterWordQueue::ClusterWordQueue(std::span<const std::string> titles, const NoteContents& contents,
                                   std::span<const std::vector<std::size_t>> members)
    : titles_(titles),
      contents_(contents),
      members_(members),
      keywords_(members.size()),
      counted_(std::make_unique<std::atomic<Counted>[]>(members.size())) {
  for (std::size_t cluster = 0; cluster < members.size(); ++cluster) {
    counted_[cluster].store(Counted::kNotYet, std::memory_order_relaxed);
  }
}

std::optional<std::vector<std::string>> ClusterWordQueue::take(std::size_t cluster, KeywordCounter& counter,
                                                               std::vector<std::size_t>& unreadable) {
  while (true) {
    const Counted counted = counted_[cluster].load(std::memory_order_acquire);
    if (counted == Counted::kUnreadable) return std::nullopt;
    // Moves the keywords out, so a second take() of the same cluster would give an empty list.
    if (counted == Counted::kReadable) return std::move(keywords_[cluster]);
    // Rather than wait, count the next cluster nobody has taken, which may be this very one.
    const std::size_t next = next_.fetch_add(1, std::memory_order_relaxed);
    // If a helper holds cluster 0 of 3, take(0) may claim and count cluster 1, then look at 0
    // again.
    if (next < members_.size()) {
      count(next, counter, unreadable);
    } else {
      counted_[cluster].wait(Counted::kNotYet, std::memory_order_acquire);
    }
  }
}

void ClusterWordQueue::count_rest(KeywordCounter& counter, std::vector<std::size_t>& unreadable) {
  // Checked before claiming: a claimed cluster is always counted, so take() cannot wait for an
  // abandoned one.
  while (!stopped_.load(std::memory_order_relaxed)) {
    const std::size_t next = next_.fetch_add(1, std::memory_order_relaxed);
    if (next >= members_.size()) return;
    count(next, counter, unreadable);
  }
}

void ClusterWordQueue::count(std::size_t cluster, KeywordCounter& counter, std::vector<std::size_t>& unreadable) {
  counter.clear();
  Counted counted = Counted::kReadable;
  for (const std::size_t member : members_[cluster]) {
    counter.add_text(titles_[member]);
    const std::optional<std::string>& content = contents_[member];
    if (!content.has_value()) continue;
    // The words of a content that is not well-formed UTF-8 are counted in part, but such a cluster's
    // counts are never used.
    if (!counter.add_text(*content)) {
      // The loop goes on, so that every such member of the cluster is reported at once.
      unreadable.push_back(member);
      counted = Counted::kUnreadable;
    }
  }
  if (counted == Counted::kReadable) keywords_[cluster] = counter.top_keywords(kClusterKeywordCount);
  // The release pairs with the acquire in take() and makes the keywords written above visible
  // there.
  counted_[cluster].store(counted, std::memory_order_release);
  counted_[cluster].notify_all();
}

std::vector<std::size_t> PartCounters::all_unreadable() const {
  std::vector<std::size_t> all;
  for (const auto& found : unreadable) all.insert(all.end(), found.begin(), found.end());
  // remove_notes walks the positions once in ascending order; lists {7, 2} and {5} give 2, 5, 7.
  std::sort(all.begin(), all.end());
  return all;
}

}  // namespace cairn::semantic
