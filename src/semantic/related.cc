/*
 * Finds the notes most alike to a given one by scoring its stored vector against every other
 * usable vector in the index. related_notes_with_status reads the index status first and goes on
 * to find_related_notes only when something is indexed. There the candidates are read and scored
 * in blocks, pick_related_notes cuts them down by statistics over the whole pool, and
 * label_related_notes turns the survivors into the notes that are serialized. Scores must
 * therefore be complete before picking starts, since each one moves the mean and the spread.
 */
#include "semantic/related.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <utility>

#include "base/json_write.h"
#include "semantic/index_db.h"
#include "semantic/note_id.h"
#include "semantic/stored_row.h"
#include "semantic/vector.h"
#include "semantic/vector_block.h"

namespace cairn::semantic {
namespace {

constexpr std::uint64_t kMaxRelatedLimit = 10;
constexpr float kStrongScore = 0.55f;
constexpr float kGoodScore = 0.38f;

// The note's own vector; none when it has no row or an unusable one. A failing read fails, so that a
// damaged file is not shown as a note without a vector.
Result<std::optional<Vector>> read_own_vector(sqlite::Connection& connection, std::string_view note_id) {
  auto statement = connection.prepare("SELECT vector FROM note_embeddings WHERE note_id = ?1");
  if (!statement.has_value() || !statement->bind(1, note_id).has_value()) return std::optional<Vector>();
  auto row = statement->step();
  if (!row.has_value()) return row.error();
  if (!*row) return std::optional<Vector>();
  return stored_vector(*statement, 0);
}

// Every other note with a usable vector, scored against `own`, in the statement's row order. Unusable
// rows are skipped; a failing step fails the read.
Result<std::vector<RelatedCandidate>> read_candidates(sqlite::Connection& connection, std::string_view note_id,
                                                      const Vector& own) {
  auto statement = connection.prepare(
      "SELECT n.id, n.title, e.vector "
      "FROM note_embeddings e "
      "JOIN notes n ON n.id = e.note_id "
      "WHERE e.note_id != ?1");
  if (!statement.has_value()) return statement.error();
  if (auto bound = statement->bind(1, note_id); !bound.has_value()) return bound.error();

  std::vector<RelatedCandidate> candidates;
  VectorBlock block;
  std::array<RelatedCandidate, VectorBlock::kRows> pending;
  // Scores the gathered vectors together and moves their notes to the candidates. pending[row]
  // holds the id and title for the vector in that row of the block, so the two must be filled in
  // step.
  auto score_block = [&] {
    const auto scores = block.score(own);
    for (std::size_t row = 0; row < block.size(); ++row) {
      pending[row].score = scores[row];
      candidates.push_back(std::move(pending[row]));
    }
    block.clear();
  };
  while (true) {
    auto row = statement->step();
    if (!row.has_value()) return row.error();
    if (!*row) break;
    if (statement->column_type(2) != SQLITE_BLOB) continue;
    auto id = stored_text(*statement, 0);
    auto title = stored_text(*statement, 1);
    if (!id || !title) continue;
    // Read before add_blob, because an accepted vector takes this row of the block; a refused one
    // skips the note and leaves `pending` as it was.
    const std::size_t slot = block.size();
    if (!block.add_blob(statement->column_blob(2))) continue;
    pending[slot] = RelatedCandidate{std::move(*id), std::move(*title), 0.0f};
    if (block.full()) score_block();
  }
  // The rows of a last block that never became full are scored here; without this call they would
  // be missing from the candidates and the pool.
  score_block();
  return candidates;
}

std::string_view tier_name(RelatedTier tier) { return tier == RelatedTier::kLocal ? "local" : "blocked"; }

std::string_view tier_reason(RelatedTier tier) {
  return tier == RelatedTier::kLocal ? "local-is-enough" : "local-unavailable";
}

}  // namespace

// Both bounds are inclusive. A NaN score fails both comparisons and comes out as "possible".
RelatedStrength strength_of(float score) {
  if (score >= kStrongScore) return RelatedStrength::kStrong;
  if (score >= kGoodScore) return RelatedStrength::kGood;
  return RelatedStrength::kPossible;
}

std::string_view strength_name(RelatedStrength strength) {
  switch (strength) {
    case RelatedStrength::kStrong:
      return "strong";
    case RelatedStrength::kGood:
      return "good";
    case RelatedStrength::kPossible:
      return "possible";
  }
  // Reached only by a value that is none of the enumerators.
  return "possible";
}

ordered_json serialize_related_note(const RelatedNote& note) {
  ordered_json out = ordered_json::object();
  out["noteId"] = note.note_id;
  out["title"] = note.title;
  out["score"] = float32_json(note.score);
  out["strength"] = strength_name(note.strength);
  return out;
}

std::vector<RelatedCandidate> pick_related_notes(std::vector<RelatedCandidate> candidates, std::size_t limit,
                                                 const RelatedPickRule& rule) {
  const std::size_t count = candidates.size();
  float mean = 0.0f;
  float spread = 0.0f;
  // With no candidates the mean would be a division by zero, so both statistics stay 0.
  if (count > 0) {
    float sum = 0.0f;
    for (const RelatedCandidate& candidate : candidates) sum += candidate.score;
    mean = sum / static_cast<float>(count);
    float squares = 0.0f;
    for (const RelatedCandidate& candidate : candidates) {
      const float difference = candidate.score - mean;
      squares += difference * difference;
    }
    spread = std::sqrt(squares / static_cast<float>(count));
  }
  // Eight candidates, seven at 0.30 and one at 0.70, have mean 0.35 and spread about 0.13, so the
  // default rule cuts at about 0.55 and keeps only the last. With seven candidates the cutoff is
  // minus infinity and min_score alone decides.
  const float cutoff = count >= rule.min_candidates_for_cutoff ? mean + rule.spread_factor * spread
                                                               : -std::numeric_limits<float>::infinity();
  // A single NaN score spreads through the sums into the cutoff; min_score then decides alone, so
  // the other candidates can still be chosen.
  const float threshold = std::isnan(cutoff) ? rule.min_score : std::max(rule.min_score, cutoff);

  // Written so that a NaN score is never kept.
  std::erase_if(candidates, [threshold](const RelatedCandidate& candidate) { return !(candidate.score >= threshold); });
  // Must come after the filter: a NaN score would break the strict ordering that std::sort relies
  // on. The id settles ties, so the result does not depend on the order in which rows were read.
  std::sort(candidates.begin(), candidates.end(), [](const RelatedCandidate& a, const RelatedCandidate& b) {
    if (a.score != b.score) return a.score > b.score;
    return a.note_id < b.note_id;
  });
  if (candidates.size() > limit) candidates.resize(limit);
  return candidates;
}

// Keeps the order it is given. The strength comes from the fixed bounds of strength_of, not from
// the pool, so a note that stands out at 0.30 is still only "possible".
std::vector<RelatedNote> label_related_notes(std::vector<RelatedCandidate> chosen) {
  std::vector<RelatedNote> notes;
  notes.reserve(chosen.size());
  for (RelatedCandidate& candidate : chosen) {
    notes.push_back(RelatedNote{std::move(candidate.note_id), std::move(candidate.title), candidate.score,
                                strength_of(candidate.score)});
  }
  return notes;
}

Result<RelatedFound> find_related_notes(const std::filesystem::path& db_path, std::string_view note_id,
                                        std::uint64_t limit) {
  // An out-of-range limit is adjusted, not refused: 0 becomes 1 and 50 becomes 10.
  const auto wanted = static_cast<std::size_t>(std::clamp<std::uint64_t>(limit, 1, kMaxRelatedLimit));
  if (auto valid = check_note_id(note_id); !valid.has_value()) return valid.error();
  auto connection = open_semantic_db_readonly(db_path);
  if (!connection.has_value()) return connection.error();

  const auto own = read_own_vector(*connection, note_id);
  if (!own.has_value()) return own.error();
  // Without a vector to compare with, the other notes are not read at all, and the defaults say
  // so: no notes, pool 0, has_vector false.
  if (!own->has_value()) return RelatedFound{};
  auto candidates = read_candidates(*connection, note_id, **own);
  if (!candidates.has_value()) return candidates.error();

  RelatedFound found;
  // Counted before the candidates are moved away and before any are dropped: 40 notes compared and
  // 3 shown give a pool of 40.
  found.pool = candidates->size();
  found.has_vector = true;
  found.notes = label_related_notes(pick_related_notes(std::move(candidates).value(), wanted));
  return found;
}

Result<RelatedNotesResult> related_notes_with_status(const std::filesystem::path& db_path, const WorkerStatus& worker,
                                                     std::string_view note_id, std::optional<std::uint64_t> limit) {
  RelatedNotesResult result;
  // The status and the notes are read by separate calls, so a write between them can make
  // status.indexed and the pool disagree.
  auto status = read_semantic_status_or_damage(db_path, worker);
  if (!status.has_value()) return status.error();
  result.status = std::move(status).value();
  if (result.status.indexed == 0) {
    result.tier = RelatedTier::kBlocked;
    return result;
  }
  auto found = find_related_notes(db_path, note_id, limit.value_or(kDefaultRelatedLimit));
  if (!found.has_value()) return pass_on_read_failure(worker, found.error());
  result.tier = RelatedTier::kLocal;
  result.has_vector = found->has_vector;
  result.pool = found->pool;
  result.notes = std::move(found->notes);
  return result;
}

ordered_json serialize_related_notes_result(const RelatedNotesResult& result) {
  ordered_json notes = ordered_json::array();
  for (const RelatedNote& note : result.notes) notes.push_back(serialize_related_note(note));
  ordered_json out = ordered_json::object();
  // ordered_json keeps keys in the order they are added, so the order of these lines is the order
  // in the answer.
  out["tier"] = tier_name(result.tier);
  out["why"] = tier_reason(result.tier);
  out["status"] = serialize_semantic_status(result.status);
  out["hasVector"] = result.has_vector;
  out["pool"] = result.pool;
  out["notes"] = std::move(notes);
  return out;
}

}  // namespace cairn::semantic
