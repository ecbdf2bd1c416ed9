// The worker's accepted changes, folded one entry a note. Each case's expected entries are what writing
// every request in turn would leave in the index: the writer applies an entry's deletion, then writes
// its copy when the newest copy since that deletion is newer than the note's tombstone.

#include "semantic/note_changes.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <variant>
#include <vector>

namespace cairn::semantic {
namespace {

struct Copy {
  std::string id;
  std::string title;
  std::int64_t updated_at;
};
struct Delete {
  std::string id;
  std::int64_t deleted_at;
};
// Takes out the `count` oldest entries; the case's next PutBack may return some of them.
struct Take {
  std::size_t count;
};
// Puts back the entries of the latest Take from position `from` on: those before it count as written.
struct PutBack {
  std::size_t from = 0;
};
using Step = std::variant<Copy, Delete, Take, PutBack>;

// An entry as a line: "<id>[ deleted@<time>][ copy <title>@<time> newest@<time>]".
std::string shown(const NoteChange& change) {
  std::string line = change.id;
  if (change.deleted_at.has_value()) line += " deleted@" + std::to_string(*change.deleted_at);
  if (change.copy.has_value()) {
    line += " copy " + change.copy->title + "@" + std::to_string(change.copy->updated_at) + " newest@" +
            std::to_string(change.newest_copy_at);
  }
  return line;
}

// Runs the steps and takes out what is left, in the order it would be written.
std::vector<std::string> left_after(const std::vector<Step>& steps) {
  NoteChanges changes;
  std::vector<NoteChange> taken;
  for (const Step& step : steps) {
    if (const auto* copy = std::get_if<Copy>(&step)) {
      changes.add_copy(copy->id, NoteCopy{copy->title, "text of " + copy->title, copy->updated_at});
    } else if (const auto* deletion = std::get_if<Delete>(&step)) {
      changes.add_deletion(deletion->id, deletion->deleted_at);
    } else if (const auto* take = std::get_if<Take>(&step)) {
      taken = changes.take(take->count);
    } else {
      const auto from = static_cast<std::ptrdiff_t>(std::get<PutBack>(step).from);
      changes.put_back({std::make_move_iterator(taken.begin() + from), std::make_move_iterator(taken.end())});
      taken.clear();
    }
  }
  std::vector<std::string> lines;
  for (const NoteChange& change : changes.take(std::numeric_limits<std::size_t>::max())) {
    EXPECT_TRUE(!change.copy.has_value() || change.copy->content == "text of " + change.copy->title) << shown(change);
    lines.push_back(shown(change));
  }
  EXPECT_TRUE(changes.empty());
  return lines;
}

TEST(NoteChanges, LeaveWhatWritingEveryRequestInTurnWould) {
  struct Case {
    const char* name;
    std::vector<Step> steps;
    std::vector<std::string> left;
  };
  const Case cases[] = {
      // In turn: v1 lifts a tombstone from before 10, then v2 is stored over it; the entry must still
      // count 10, or a tombstone at 7 would block v2.
      {"a later copy replaces an earlier one and keeps the newest time",
       {Copy{"a", "v1", 10}, Copy{"a", "v2", 5}},
       {"a copy v2@5 newest@10"}},
      {"an older copy followed by a newer one", {Copy{"a", "v1", 5}, Copy{"a", "v2", 10}}, {"a copy v2@10 newest@10"}},
      {"a deletion drops the copies before it", {Copy{"a", "v1", 10}, Delete{"a", 20}}, {"a deleted@20"}},
      // In turn: the tombstone at 20 is lifted by v2.
      {"a newer copy after a deletion keeps the deletion before it",
       {Delete{"a", 20}, Copy{"a", "v2", 30}},
       {"a deleted@20 copy v2@30 newest@30"}},
      // In turn: v1 is stored and deleted, and v2, older than the tombstone, is refused. Had the entry
      // kept v1's 50, v2 would bring the note back.
      {"a deletion forgets the times of the copies before it",
       {Copy{"a", "v1", 50}, Delete{"a", 20}, Copy{"a", "v2", 15}},
       {"a deleted@20 copy v2@15 newest@15"}},
      // In turn: v1 lifts the tombstone, and v2, though older than it, is stored over v1.
      {"copies after a deletion count the newest of them",
       {Delete{"a", 20}, Copy{"a", "v1", 30}, Copy{"a", "v2", 15}},
       {"a deleted@20 copy v2@15 newest@30"}},
      // In turn: the second deletion overwrites the tombstone's time.
      {"the later of two deletions gives the tombstone's time", {Delete{"a", 20}, Delete{"a", 10}}, {"a deleted@10"}},
      {"notes keep the order they first arrived in, not their ids' order",
       {Copy{"b", "b1", 1}, Copy{"a", "a1", 1}, Copy{"c", "c1", 1}, Delete{"b", 2}, Copy{"a", "a2", 3}},
       {"b deleted@2", "a copy a2@3 newest@3", "c copy c1@1 newest@1"}},
      {"what is taken and written is gone",
       {Copy{"a", "a1", 1}, Copy{"b", "b1", 1}, Copy{"c", "c1", 1}, Take{2}},
       {"c copy c1@1 newest@1"}},
      {"a request for a note written meanwhile arrives after the rest",
       {Copy{"a", "a1", 1}, Copy{"b", "b1", 1}, Take{1}, Copy{"a", "a2", 2}},
       {"b copy b1@1 newest@1", "a copy a2@2 newest@2"}},
      {"entries put back go ahead of those accepted meanwhile",
       {Copy{"a", "a1", 1}, Copy{"b", "b1", 1}, Take{2}, Copy{"c", "c1", 1}, PutBack{}},
       {"a copy a1@1 newest@1", "b copy b1@1 newest@1", "c copy c1@1 newest@1"}},
      {"only the entries not written come back",
       {Copy{"a", "a1", 1}, Copy{"b", "b1", 1}, Copy{"c", "c1", 1}, Take{3}, PutBack{1}},
       {"b copy b1@1 newest@1", "c copy c1@1 newest@1"}},
      // In turn: v1 (held, not yet written) lifts a tombstone from before 50, then v2 is stored.
      {"a later copy folds into an entry put back",
       {Copy{"a", "v1", 50}, Take{1}, PutBack{}, Copy{"a", "v2", 15}},
       {"a copy v2@15 newest@50"}},
      {"a later deletion folds into an entry put back",
       {Copy{"a", "v1", 50}, Copy{"b", "b1", 1}, Take{2}, PutBack{}, Delete{"a", 20}, Copy{"a", "v2", 15}},
       {"a deleted@20 copy v2@15 newest@15", "b copy b1@1 newest@1"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(left_after(c.steps), c.left);
  }
}

}  // namespace
}  // namespace cairn::semantic
