/*
 * Constant texts that the service's failures and statuses are built from. A plain string_view
 * reads the same whatever the message language, while a BilingualText carries a Danish and an
 * English form. A text that ends in a colon and a space is only a beginning, to which the caller
 * adds a cause or a value; the others are complete as they stand.
 */
#pragma once

// The semantic service's texts for the page. The availability and completion texts follow the message
// language; the others are Danish only.

#include <string_view>

#include "base/language.h"

namespace cairn::semantic {

// check_note_id fails with this text, and the headers note_id.h and related.h quote it word for
// word, so a new wording has to be carried over to them.
inline constexpr std::string_view kInvalidNoteIdText = "Ugyldigt note-id.";
inline constexpr std::string_view kInvalidNormText = "Embedding-vektor har ugyldig norm.";
// embed_query appends the number of values it got, so a wrong-sized vector of 3 values gives
// "Uventet embedding-dimension: 3".
inline constexpr std::string_view kUnexpectedDimensionText = "Uventet embedding-dimension: ";
// embed_query answers this when the model's call succeeds but its list of vectors is empty; a
// failing call passes on the model's own error instead.
inline constexpr std::string_view kNoQueryVectorText = "Embedding-model returnerede ingen vektor.";
inline constexpr std::string_view kWorkerStartFailedText = "Kunne ikke starte semantic worker: ";
inline constexpr std::string_view kInvalidEmbeddingDataText = "Ugyldig embedding-data.";
inline constexpr std::string_view kClockBeforeEpochText = "system clock is set before 1970-01-01";
inline constexpr std::string_view kQuarantineFailedText =
    "Kunne ikke flytte korrupt semantic database til quarantine: ";

// Takes no cause after it; kIndexUnavailableBecause has the same words with a colon for when one
// follows.
inline constexpr BilingualText kIndexUnavailable{.danish = "Semantic index er ikke tilgængelig.",
                                                 .english = "The semantic index isn't available."};
// An index or delete request that the intake could not keep; the system's reason follows.
inline constexpr BilingualText kChangeNotKept{.danish = "Semantic index kunne ikke gemme ændringen: ",
                                              .english = "The semantic index couldn't save the change: "};
// The status's error while the worker has no usable database; the cause follows.
inline constexpr BilingualText kIndexUnavailableBecause{.danish = "Semantic index er ikke tilgængelig: ",
                                                        .english = "The semantic index isn't available: "};
// The status's error while accepted changes wait to be written; the cause follows.
inline constexpr BilingualText kChangesHeldBecause{.danish = "Semantic index kan ikke gemme ændringer lige nu: ",
                                                   .english = "The semantic index can't save changes right now: "};
inline constexpr BilingualText kSearchUnavailable{.danish = "Semantic search er ikke tilgængelig.",
                                                  .english = "Semantic search isn't available."};
// Speaks of a search that did not complete, where kSearchUnavailable speaks of one that cannot be
// had; discovery and graph have the same pair below.
inline constexpr BilingualText kSearchUnfinished{.danish = "Semantic search kunne ikke fuldføres.",
                                                 .english = "Semantic search couldn't finish."};
inline constexpr BilingualText kDiscoveryUnavailable{.danish = "Semantic discovery er ikke tilgængelig.",
                                                     .english = "Semantic discovery isn't available."};
inline constexpr BilingualText kDiscoveryUnfinished{.danish = "Semantic discovery kunne ikke fuldføres.",
                                                    .english = "Semantic discovery couldn't finish."};
inline constexpr BilingualText kGraphUnavailable{.danish = "Knowledge graph er ikke tilgængelig.",
                                                 .english = "The knowledge graph isn't available."};
inline constexpr BilingualText kGraphUnfinished{.danish = "Knowledge graph kunne ikke fuldføres.",
                                                .english = "The knowledge graph couldn't finish."};
// Both forms must keep the closing colon and space, or the cause would run into the words in one
// language.
inline constexpr BilingualText kModelLoadFailed{.danish = "Embedding-model kunne ikke indlæses: ",
                                                .english = "The embedding model couldn't be loaded: "};
inline constexpr BilingualText kStatusUnavailable{.danish = "Semantic status er ikke tilgængelig.",
                                                  .english = "Semantic status isn't available."};

}  // namespace cairn::semantic
