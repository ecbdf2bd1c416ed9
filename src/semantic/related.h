#pragma once

// Notes related to a given note by the similarity of their stored vectors. Read on the asking thread
// over its own query-only connection, never through the worker; there is no vector index and no cache,
// so each call compares the note with every other stored vector. Any thread.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json_read.h"
#include "base/result.h"
#include "semantic/status.h"
#include "semantic/worker_status.h"

namespace cairn::semantic {

// How alike a related note is: "strong" from 0.55, "good" from 0.38, else "possible".
enum class RelatedStrength { kStrong, kGood, kPossible };

RelatedStrength strength_of(float score);
std::string_view strength_name(RelatedStrength strength);

struct RelatedNote {
  std::string note_id;
  std::string title;  // as stored
  float score = 0;    // cosine similarity to the given note
  RelatedStrength strength = RelatedStrength::kPossible;
};

// {"noteId", "title", "score", "strength"}, the score in its short 32-bit form.
ordered_json serialize_related_note(const RelatedNote& note);

// Another note with a usable vector, as compared with the given one.
struct RelatedCandidate {
  std::string note_id;
  std::string title;
  float score = 0;
};

// Which candidates are worth showing. A candidate must reach `min_score`; with at least
// `min_candidates_for_cutoff` candidates it must also stand out, reaching the mean plus
// `spread_factor` population standard deviations, so that an index of much-alike notes does not list
// them all.
struct RelatedPickRule {
  float min_score = 0.25f;
  float spread_factor = 1.5f;
  std::size_t min_candidates_for_cutoff = 8;
};

// The chosen candidates, best score first, equal scores by note id in ascending byte order, at most
// `limit`. All statistics are single precision, summed in candidate order.
std::vector<RelatedCandidate> pick_related_notes(std::vector<RelatedCandidate> candidates, std::size_t limit,
                                                 const RelatedPickRule& rule = {});

std::vector<RelatedNote> label_related_notes(std::vector<RelatedCandidate> chosen);

struct RelatedFound {
  std::vector<RelatedNote> notes;  // best first
  std::uint64_t pool = 0;          // other notes compared
  bool has_vector = false;         // the given note has a usable stored vector
};

// The limit is brought into 1..10. Fails with "Ugyldigt note-id." for a bad id and with SQLite's text
// when the file cannot be opened or the candidates cannot be asked for. A note without a usable vector
// is no failure: no notes, pool 0, has_vector false.
Result<RelatedFound> find_related_notes(const std::filesystem::path& db_path, std::string_view note_id,
                                        std::uint64_t limit);

enum class RelatedTier { kLocal, kBlocked };

struct RelatedNotesResult {
  RelatedTier tier = RelatedTier::kBlocked;  // "local" when some note has a vector
  SemanticStatus status;                     // as read at the start of the call
  bool has_vector = false;
  std::uint64_t pool = 0;
  std::vector<RelatedNote> notes;
};

// The limit used when the page gives none.
inline constexpr std::uint64_t kDefaultRelatedLimit = 5;

// The answer of the related-notes command. Without any vector in the index it answers "blocked" at
// once, whatever the note id; otherwise it is find_related_notes's answer, or its failure.
Result<RelatedNotesResult> related_notes_with_status(const std::filesystem::path& db_path, const WorkerStatus& worker,
                                                     std::string_view note_id, std::optional<std::uint64_t> limit);

// {"tier", "why", "status", "hasVector", "pool", "notes"}; "why" is "local-is-enough" with "local"
// and "local-unavailable" with "blocked".
ordered_json serialize_related_notes_result(const RelatedNotesResult& result);

}  // namespace cairn::semantic
