#include "semantic/clusters.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_set>
#include <utility>

#include "base/fork_join_pool.h"
#include "base/text.h"
#include "base/thread_name.h"
#include "semantic/cluster_grouping.h"
#include "semantic/cluster_keywords.h"
#include "semantic/cluster_word_queue.h"
#include "semantic/messages.h"
#include "semantic/sha256.h"
#include "semantic/stored_row.h"
#include "semantic/vector.h"

namespace cairn::semantic {
namespace {

// Grouping needs only the ids and vectors, which the notes' primary key index and the vectors' table
// hold without a visit to the notes' rows with their texts. The titles and contents, up to 2,000,000
// characters each, are read in one pass of their own.
constexpr std::string_view kReadNotesSql =
    "SELECT n.id, e.vector FROM note_embeddings e JOIN notes n ON n.id = e.note_id ORDER BY n.id ASC";
constexpr std::string_view kReadContentSql = "SELECT content FROM notes WHERE id = ?1";
// In the order of kReadNotesSql, so that one pass meets the notes in their positions' order.
constexpr std::string_view kReadTextsSql = "SELECT id, title, content FROM notes ORDER BY id ASC";
constexpr std::string_view kInsertClusterSql =
    "INSERT INTO clusters (id, title, centroid, note_count, created_at, updated_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6)";
constexpr std::string_view kInsertMemberSql =
    "INSERT INTO note_clusters (note_id, cluster_id, distance) VALUES (?1, ?2, ?3)";

constexpr std::string_view kClusterIdPrefix = "cluster-";
constexpr std::size_t kDisplayTitleChars = 120;
constexpr std::string_view kBlankTitle = "Ny note";

// Helper threads pay off only with this many notes. Up to eight parts still shorten both the grouping
// of notes unlike each other (measured: 1 part 442 ms, 4 parts 219 ms, 8 parts 186 ms at 10,000 notes)
// and the counting of the keywords.
constexpr std::size_t kMinNotesForHelpers = 2'000;
constexpr std::size_t kMostParts = 8;
// The helpers of a cluster computation, "cairn-cluster-1" up to "cairn-cluster-7", and the thread that
// groups the notes while this one reads their texts.
constexpr std::string_view kHelperThreadName = "cairn-cluster";
constexpr std::string_view kGroupingThreadName = "cairn-grouping";

// The parts worth starting on this machine: one per processor, at most kMostParts.
std::size_t machine_parts() { return std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1, kMostParts); }

// The contents held at once while the words of several clusters are counted side by side.
constexpr std::size_t kContentBytesPerRound = 64u << 20;

// The notes that take part, position by position in ascending id order. Their contents are not kept
// here, and their titles are filled in by read_texts.
struct UsableNotes {
  std::vector<std::string> ids;
  std::vector<std::string> titles;
  std::vector<Vector> vectors;
};

bool all_finite(std::span<const float> values) {
  return std::all_of(values.begin(), values.end(), [](float value) { return std::isfinite(value); });
}

// The notes with a stored vector, in ascending id order. Rows that cannot be read and vectors that are
// not 384 finite values are left out; a failing step fails the read. A title or content that cannot be
// read is found by read_texts, and a content that is text but not well-formed UTF-8 only when it is
// read for the keywords.
Result<UsableNotes> read_usable_notes(sqlite::Connection& connection) {
  auto statement = connection.prepare(kReadNotesSql);
  if (!statement.has_value()) return statement.error();
  UsableNotes notes;
  while (true) {
    const auto row = statement->step();
    if (!row.has_value()) return row.error();
    if (!*row) break;
    auto id = stored_text(*statement, 0);
    if (!id.has_value() || statement->column_type(1) != SQLITE_BLOB) continue;
    const auto blob = statement->column_blob(1);
    if (blob.size() % 4 != 0) return Error{std::string(kInvalidEmbeddingDataText)};
    Vector vector = blob_to_vector(blob);
    if (vector.size() != kEmbeddingDimension || !all_finite(vector)) continue;
    notes.ids.push_back(std::move(*id));
    notes.vectors.push_back(std::move(vector));
  }
  return notes;
}

void remove_notes(UsableNotes& notes, const std::vector<std::size_t>& sorted_positions) {
  std::size_t kept = 0;
  std::size_t next_removed = 0;
  for (std::size_t position = 0; position < notes.ids.size(); ++position) {
    if (next_removed < sorted_positions.size() && sorted_positions[next_removed] == position) {
      ++next_removed;
      continue;
    }
    if (kept != position) {  // a vector moved onto itself would be left empty
      notes.ids[kept] = std::move(notes.ids[position]);
      notes.vectors[kept] = std::move(notes.vectors[position]);
    }
    ++kept;
  }
  notes.ids.resize(kept);
  notes.vectors.resize(kept);
}

// The members of each group, sorted by id in ascending byte order.
std::vector<std::vector<std::size_t>> members_by_id(const UsableNotes& notes, const std::vector<ClusterGroup>& groups) {
  std::vector<std::vector<std::size_t>> sorted;
  sorted.reserve(groups.size());
  for (const ClusterGroup& group : groups) {
    std::vector<std::size_t> members = group.members;
    std::sort(members.begin(), members.end(),
              [&](std::size_t a, std::size_t b) { return notes.ids[a] < notes.ids[b]; });
    sorted.push_back(std::move(members));
  }
  return sorted;
}

// What one pass over the notes' texts found.
struct NoteTexts {
  // Every usable note's content, or none when together they pass kContentBytesPerRound, since they
  // could not be held at once.
  std::optional<NoteContents> contents;
  // The positions whose row is gone, whose title is not well-formed text or whose content is not text,
  // in ascending order.
  std::vector<std::size_t> unreadable;
};

// Every usable note's title (into `notes`) and content in one pass over the notes in id order, far
// cheaper than a look-up by id for each.
Result<NoteTexts> read_texts(sqlite::Connection& connection, UsableNotes& notes) {
  auto statement = connection.prepare(kReadTextsSql);
  if (!statement.has_value()) return statement.error();
  notes.titles.assign(notes.ids.size(), std::string());
  NoteTexts texts;
  texts.contents.emplace(notes.ids.size());
  std::size_t bytes = 0;
  std::size_t position = 0;
  while (position < notes.ids.size()) {
    const auto row = statement->step();
    if (!row.has_value()) return row.error();
    if (!*row) break;
    // The id's bytes as they are stored, without a copy for the notes passed over.
    const auto id_bytes = statement->column_blob(0);
    const std::string_view id(reinterpret_cast<const char*>(id_bytes.data()), id_bytes.size());
    // A note passed over has no row left to read its texts from.
    while (position < notes.ids.size() && notes.ids[position] < id) texts.unreadable.push_back(position++);
    if (position == notes.ids.size() || notes.ids[position] != id) continue;
    auto title = stored_text(*statement, 1);
    if (!title.has_value() || statement->column_type(2) != SQLITE_TEXT) {
      texts.unreadable.push_back(position++);
      continue;
    }
    notes.titles[position] = std::move(*title);
    if (texts.contents.has_value()) {
      bytes += (*texts.contents)[position].emplace(statement->column_text(2)).size();
      if (bytes > kContentBytesPerRound) texts.contents.reset();
    }
    ++position;
  }
  while (position < notes.ids.size()) texts.unreadable.push_back(position++);
  return texts;
}

struct ClusterWords {
  std::vector<std::vector<std::string>> keywords;  // by group
  std::vector<std::size_t> unreadable;             // positions whose content is not well-formed UTF-8, sorted
};

// The keywords of every group when the contents are too large to be held at once: they are read by id
// on the connection's thread, a round of groups at a time, and the words of a round are counted by all
// parts at once, each part taking the next group not yet taken.
Result<ClusterWords> count_cluster_words_in_rounds(sqlite::Connection& connection, const UsableNotes& notes,
                                                   const std::vector<std::vector<std::size_t>>& members,
                                                   ForkJoinPool& parts) {
  auto read_content = connection.prepare(kReadContentSql);
  if (!read_content.has_value()) return read_content.error();
  const StopWords stop_words;
  PartCounters counting(stop_words, parts.size());
  ClusterWords words;
  words.keywords.resize(members.size());
  NoteContents contents(notes.ids.size());
  for (std::size_t round_start = 0; round_start < members.size();) {
    std::size_t bytes = 0;
    std::size_t round_end = round_start;
    for (; round_end < members.size() && (round_end == round_start || bytes < kContentBytesPerRound); ++round_end) {
      for (const std::size_t member : members[round_end]) {
        Result<void> bound = read_content->bind(1, std::string_view(notes.ids[member]));
        if (!bound.has_value()) return bound.error();
        const auto row = read_content->step();
        if (!row.has_value()) return row.error();
        if (*row) bytes += contents[member].emplace(read_content->column_text(0)).size();
        read_content->reset();
      }
    }
    const std::span<const std::vector<std::size_t>> round(members.begin() + static_cast<std::ptrdiff_t>(round_start),
                                                          members.begin() + static_cast<std::ptrdiff_t>(round_end));
    ClusterWordQueue queue(notes.titles, contents, round);
    const auto count = [&](std::size_t part) { queue.count_rest(counting.counters[part], counting.unreadable[part]); };
    if (round.size() > 1) {
      parts.run(parts.size(), count);
    } else {
      count(0);
    }
    for (std::size_t group = round_start; group < round_end; ++group) {
      auto keywords = queue.take(group - round_start, counting.counters[0], counting.unreadable[0]);
      if (keywords.has_value()) words.keywords[group] = std::move(*keywords);
      for (const std::size_t member : members[group]) contents[member].reset();
    }
    round_start = round_end;
  }
  words.unreadable = counting.all_unreadable();
  return words;
}

std::string display_title(std::string_view title) {
  const std::string_view trimmed = trim_white_space(title);
  if (trimmed.empty()) return std::string(kBlankTitle);
  return truncate_chars(trimmed, kDisplayTitleChars);
}

// Writes the clusters of one call, inside its transaction.
class ClusterWriter {
 public:
  ClusterWriter(const UsableNotes& notes, const Clock& clock, sqlite::Statement insert_cluster,
                sqlite::Statement insert_member)
      : notes_(notes),
        clock_(clock),
        insert_cluster_(std::move(insert_cluster)),
        insert_member_(std::move(insert_member)) {}

  // `members` sorted by id in ascending byte order.
  Result<SemanticCluster> write(const ClusterGroup& group, const std::vector<std::size_t>& members,
                                std::vector<std::string> keywords) {
    SemanticCluster cluster;
    cluster.note_count = members.size();
    for (const std::size_t member : members) {
      cluster.note_ids.push_back(notes_.ids[member]);
      cluster.note_titles.push_back(display_title(notes_.titles[member]));
    }
    cluster.id = unused_id(cluster.note_ids);
    cluster.keywords = std::move(keywords);
    cluster.title = cluster_title(cluster.keywords);

    const std::int64_t now_ms = std::max<std::int64_t>(clock_.now_unix_ms(), 0);
    insert_cluster_.reset();
    Result<void> inserted = insert_cluster_.bind_all(cluster.id, cluster.title);
    if (inserted.has_value()) inserted = bind_centroid(group.centroid);
    if (inserted.has_value()) inserted = insert_cluster_.bind(4, static_cast<std::int64_t>(cluster.note_count));
    if (inserted.has_value()) inserted = insert_cluster_.bind(5, now_ms);
    if (inserted.has_value()) inserted = insert_cluster_.bind(6, now_ms);
    if (inserted.has_value()) inserted = insert_cluster_.run();
    if (!inserted.has_value()) return inserted.error();

    for (const std::size_t member : members) {
      float distance = 1.0f - dot_product(notes_.vectors[member], group.centroid);
      distance = std::isnan(distance) ? 0.0f : std::max(distance, 0.0f);
      insert_member_.reset();
      Result<void> added = insert_member_.bind_all(notes_.ids[member], cluster.id, static_cast<double>(distance));
      if (added.has_value()) added = insert_member_.run();
      if (!added.has_value()) return added.error();
    }
    return cluster;
  }

 private:
  // The blob of a vector is its floats' bytes in little-endian order: on such a machine they are bound
  // as they lie in memory, without a copy a cluster.
  Result<void> bind_centroid(std::span<const float> centroid) {
    if constexpr (std::endian::native == std::endian::little) {
      return insert_cluster_.bind(
          3, std::span<const unsigned char>(reinterpret_cast<const unsigned char*>(centroid.data()),
                                            centroid.size_bytes()));
    } else {
      return insert_cluster_.bind(3, vector_to_blob(centroid));
    }
  }

  // "cluster-" and the SHA-256 of the member ids written one after the other. Such ids can meet: the
  // members "a" and "b" concatenate like the single member "ab". A cluster whose id is already taken in
  // this call therefore hashes its ids each followed by U+001F, which no two different member lists
  // share, since note ids hold no control characters; should even that be taken, a counter is appended
  // to the hashed text. Every other cluster keeps the plain id, stable across calls.
  std::string unused_id(const std::vector<std::string>& note_ids) {
    std::string joined;
    for (const std::string& id : note_ids) joined.append(id);
    std::string id = std::string(kClusterIdPrefix) + sha256_hex(joined);
    if (used_ids_.contains(id)) {
      std::string terminated;
      for (const std::string& note_id : note_ids) terminated.append(note_id).push_back('\x1f');
      id = std::string(kClusterIdPrefix) + sha256_hex(terminated);
      for (unsigned counter = 2; used_ids_.contains(id); ++counter) {
        id = std::string(kClusterIdPrefix) + sha256_hex(terminated + std::to_string(counter));
      }
    }
    used_ids_.insert(id);
    return id;
  }

  const UsableNotes& notes_;
  const Clock& clock_;
  sqlite::Statement insert_cluster_;
  sqlite::Statement insert_member_;
  std::unordered_set<std::string> used_ids_;
};

// The keywords of group `group`, or none when one of its members' content is not well-formed UTF-8.
using KeywordSource = std::function<std::optional<std::vector<std::string>>(std::size_t group)>;

// Replaces both tables inside the call's transaction, taking each group's keywords from `keywords_of` in
// creation order just before the group is written. Any failure undoes the rewrite, so the tables keep
// their old rows; so does a group whose keywords cannot be counted, which gives none.
Result<std::optional<std::vector<SemanticCluster>>> replace_clusters(
    sqlite::Connection& connection, const Clock& clock, const UsableNotes& notes,
    const std::vector<ClusterGroup>& groups, const std::vector<std::vector<std::size_t>>& members,
    const KeywordSource& keywords_of) {
  auto rewrite = sqlite::Savepoint::begin(connection);
  if (!rewrite.has_value()) return rewrite.error();
  for (const char* sql : {"DELETE FROM note_clusters", "DELETE FROM clusters"}) {
    if (auto deleted = connection.execute(sql); !deleted.has_value()) return deleted.error();
  }
  std::vector<SemanticCluster> clusters;
  if (!groups.empty()) {
    auto insert_cluster = connection.prepare(kInsertClusterSql);
    if (!insert_cluster.has_value()) return insert_cluster.error();
    auto insert_member = connection.prepare(kInsertMemberSql);
    if (!insert_member.has_value()) return insert_member.error();
    ClusterWriter writer(notes, clock, std::move(*insert_cluster), std::move(*insert_member));
    clusters.reserve(groups.size());
    for (std::size_t group = 0; group < groups.size(); ++group) {
      auto keywords = keywords_of(group);
      if (!keywords.has_value()) return std::optional<std::vector<SemanticCluster>>();
      auto cluster = writer.write(groups[group], members[group], std::move(*keywords));
      if (!cluster.has_value()) return cluster.error();
      clusters.push_back(std::move(*cluster));
    }
  }
  if (auto released = rewrite->release(); !released.has_value()) return released.error();
  return std::optional<std::vector<SemanticCluster>>(std::move(clusters));
}

// The connection's page cache size as set, in PRAGMA cache_size's own terms.
Result<std::int64_t> cache_size(sqlite::Connection& connection) {
  auto statement = connection.prepare("PRAGMA cache_size");
  if (!statement.has_value()) return statement.error();
  const auto row = statement->step();
  if (!row.has_value()) return row.error();
  if (!*row) return Error{"no cache size"};
  return statement->column_int64(0);
}

// replace_clusters with a page cache that holds what it writes.
//
// The rewrite changes every page of both tables, about 2.5 KiB a note with the centroids; with the
// connection's usual cache of 2 MB, SQLite would write pages to the log before the commit and read them
// back to change them again. For the rewrite the cache may hold them all; it is set back afterwards,
// which gives the memory back.
Result<std::optional<std::vector<SemanticCluster>>> write_clusters(sqlite::Connection& connection, const Clock& clock,
                                                                   const UsableNotes& notes,
                                                                   const std::vector<ClusterGroup>& groups,
                                                                   const std::vector<std::vector<std::size_t>>& members,
                                                                   const KeywordSource& keywords_of) {
  constexpr std::int64_t kCacheKibPerNote = 3;
  constexpr std::int64_t kMostCacheKib = std::int64_t{256} * 1024;
  const auto usual_cache = cache_size(connection);
  if (!usual_cache.has_value()) return usual_cache.error();
  // A positive size counts pages, of 4 KiB in the index file.
  const std::int64_t usual_kib = *usual_cache < 0 ? -*usual_cache : *usual_cache * 4;
  const std::int64_t rewrite_kib =
      std::max(usual_kib, std::min(kMostCacheKib, kCacheKibPerNote * static_cast<std::int64_t>(notes.ids.size())));
  const std::string settings_for_rewrite = "PRAGMA cache_size = " + std::to_string(-rewrite_kib);
  const std::string usual_settings = "PRAGMA cache_size = " + std::to_string(*usual_cache);
  auto written = Result<std::optional<std::vector<SemanticCluster>>>(Error{});
  if (auto set = connection.execute(settings_for_rewrite); !set.has_value()) {
    written = set.error();
  } else {
    written = replace_clusters(connection, clock, notes, groups, members, keywords_of);
  }
  if (auto reset = connection.execute(usual_settings); !reset.has_value()) return reset.error();
  return written;
}

// The clusters written, or the sorted positions of the notes whose content is not well-formed UTF-8,
// in which case nothing has changed.
struct WriteOutcome {
  std::vector<SemanticCluster> clusters;
  std::vector<std::size_t> unreadable;
};

// Writes the groups while the helper parts count the keywords of the groups still to come, so that most
// of the counting is hidden behind the inserts. A content that is not well-formed UTF-8 stops the
// writing; the counting then goes on to find every such content, so that one more grouping suffices.
Result<WriteOutcome> write_while_counting(sqlite::Connection& connection, const Clock& clock, const UsableNotes& notes,
                                          const std::vector<ClusterGroup>& groups,
                                          const std::vector<std::vector<std::size_t>>& members,
                                          const NoteContents& contents, ForkJoinPool& parts) {
  const StopWords stop_words;
  PartCounters counting(stop_words, parts.size());
  ClusterWordQueue queue(notes.titles, contents, members);
  Result<std::optional<std::vector<SemanticCluster>>> written = Error{};
  parts.run(parts.size(), [&](std::size_t part) {
    if (part != 0) {
      queue.count_rest(counting.counters[part], counting.unreadable[part]);
      return;
    }
    written = write_clusters(connection, clock, notes, groups, members, [&](std::size_t group) {
      return queue.take(group, counting.counters[0], counting.unreadable[0]);
    });
    if (!written.has_value()) {
      queue.stop();
    } else if (!written->has_value()) {
      queue.count_rest(counting.counters[0], counting.unreadable[0]);
    }
  });
  if (!written.has_value()) return written.error();
  if (!written->has_value()) return WriteOutcome{{}, counting.all_unreadable()};
  return WriteOutcome{std::move(**written), {}};
}

// Writes the groups with keywords counted beforehand, in rounds, when the contents are too large to be
// held at once.
Result<WriteOutcome> count_then_write(sqlite::Connection& connection, const Clock& clock, const UsableNotes& notes,
                                      const std::vector<ClusterGroup>& groups,
                                      const std::vector<std::vector<std::size_t>>& members, ForkJoinPool& parts) {
  auto words = count_cluster_words_in_rounds(connection, notes, members, parts);
  if (!words.has_value()) return words.error();
  if (!words->unreadable.empty()) return WriteOutcome{{}, std::move(words->unreadable)};
  auto written = write_clusters(connection, clock, notes, groups, members, [&](std::size_t group) {
    return std::optional<std::vector<std::string>>(std::move(words->keywords[group]));
  });
  if (!written.has_value()) return written.error();
  return WriteOutcome{std::move(**written), {}};
}

}  // namespace

ordered_json serialize_semantic_cluster(const SemanticCluster& cluster) {
  ordered_json out = ordered_json::object();
  out["id"] = cluster.id;
  out["title"] = cluster.title;
  out["noteIds"] = cluster.note_ids;
  out["noteTitles"] = cluster.note_titles;
  out["keywords"] = cluster.keywords;
  out["noteCount"] = cluster.note_count;
  return out;
}

namespace {

Result<std::vector<SemanticCluster>> recompute_in_transaction(sqlite::Connection& connection, const Clock& clock) {
  auto notes = read_usable_notes(connection);
  if (!notes.has_value()) return notes.error();
  ForkJoinPool parts(notes->ids.size() >= kMinNotesForHelpers ? machine_parts() : 1, kHelperThreadName);
  std::vector<SemanticCluster> clusters;
  // A note whose title or content turns out not to be readable takes no part; should there be any, the
  // notes are read and grouped again without them (rare: the indexing stores only well-formed text).
  while (true) {
    // The grouping needs only the vectors: it runs beside the reading of the texts, which stays on this
    // thread with the connection. Its groups are dropped when a text turns out unreadable.
    std::vector<ClusterGroup> groups;
    Result<NoteTexts> texts = Error{};
    {
      std::jthread grouping([&] { groups = group_by_similarity(notes->vectors, parts); });
      name_thread(grouping.native_handle(), kGroupingThreadName);
      texts = read_texts(connection, *notes);
    }
    if (!texts.has_value()) return texts.error();
    if (!texts->unreadable.empty()) {
      remove_notes(*notes, texts->unreadable);
      continue;
    }
    const std::vector<std::vector<std::size_t>> members = members_by_id(*notes, groups);
    auto outcome = texts->contents.has_value()
                       ? write_while_counting(connection, clock, *notes, groups, members, *texts->contents, parts)
                       : count_then_write(connection, clock, *notes, groups, members, parts);
    if (!outcome.has_value()) return outcome.error();
    if (outcome->unreadable.empty()) {
      clusters = std::move(outcome->clusters);
      break;
    }
    remove_notes(*notes, outcome->unreadable);
  }
  std::stable_sort(clusters.begin(), clusters.end(), [](const SemanticCluster& a, const SemanticCluster& b) {
    return a.note_count != b.note_count ? a.note_count > b.note_count : a.title < b.title;
  });
  return clusters;
}

// Reads the notes and rewrites the clusters under one write lock, taken at once: another program on the
// data folder cannot delete a note between the reading and the rewrite, so no membership outlives its
// note and no deleted note is listed.
//
// Under that lock the foreign keys need no checking: every row written refers to a note read in this
// transaction and to a cluster written just before. Unchecked, SQLite lets go of the old memberships'
// pages at once instead of deleting them one row at a time through both indexes (about 40 ms for
// 10,000). The setting cannot change inside a transaction, so it is switched around it, and back on
// before anything else runs on the connection.
Result<std::vector<SemanticCluster>> recompute_locked(sqlite::Connection& connection, const Clock& clock) {
  auto transaction = sqlite::Transaction::begin(connection, sqlite::TransactionKind::kImmediate);
  if (!transaction.has_value()) return transaction.error();
  auto clusters = recompute_in_transaction(connection, clock);
  if (!clusters.has_value()) return clusters.error();
  if (auto committed = transaction->commit(); !committed.has_value()) return committed.error();
  return clusters;
}

}  // namespace

Result<std::vector<SemanticCluster>> recompute_clusters(sqlite::Connection& connection, const Clock& clock) {
  if (auto unchecked = connection.execute("PRAGMA foreign_keys = OFF"); !unchecked.has_value()) {
    return unchecked.error();
  }
  auto clusters = recompute_locked(connection, clock);
  if (auto checked = connection.execute("PRAGMA foreign_keys = ON"); !checked.has_value()) return checked.error();
  return clusters;
}

}  // namespace cairn::semantic
