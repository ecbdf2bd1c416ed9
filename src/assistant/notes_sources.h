#pragma once

// The numbered sources of a notes answer: the passages of the user's notes that the model gets to
// see. For a question they come from the index search, the note open in the editor and the notes
// related to it; for a summary, from the open note alone. Fetching (search, related notes, note
// reads) is kept apart from choosing, so that the choice can be made from any set of fetched notes.
//
// gather_answer_sources blocks: the search waits for the semantic worker, and the related notes and
// note reads open query-only connections on the calling thread. The ask road runs it on the blocking
// pool. The other functions are pure; any thread.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "assistant/prompts.h"
#include "base/result.h"
#include "semantic/search.h"
#include "semantic/semantic_handle.h"

namespace cairn::assistant {

// Only the best hits are read; more would cost note reads for sources that never make the cut.
inline constexpr std::uint64_t kNotesSearchLimit = 30;
inline constexpr std::uint64_t kRelatedNotesLimit = 3;
// At most this many sources reach a prompt, and at most this many search hits are kept.
inline constexpr std::size_t kMaxNotesSources = 5;
inline constexpr std::size_t kMaxKeptHits = 5;
// Passage budgets: the open note is what a question is most likely about, so it gets more room.
inline constexpr std::size_t kOpenNoteBudgetChars = 3000;
inline constexpr std::size_t kOtherNoteBudgetChars = 1500;
inline constexpr std::size_t kSummaryNoteMaxChars = 40000;

// A question about the notes, or the summary of the open note.
enum class NotesMode { kAsk, kSummary };

// Whether a question also looks at the note open in the editor and the notes related to it.
enum class OpenNoteContext { kIgnore, kUse };

using NoteIdSet = std::set<std::string, std::less<>>;

// What the sources are gathered for.
struct SourceQuery {
  NotesMode mode = NotesMode::kAsk;
  std::string question = {};
  std::string search_question = {};              // what is searched; the question, or an earlier one and the question
  std::optional<std::string> open_note_id = {};  // never empty when present
  std::optional<std::int64_t> note_updated_at_ms = {};   // the open note's time as the editor knows it
  std::optional<NoteIdSet> allowed_ids = {};             // absent: every note may answer
  OpenNoteContext open_note = OpenNoteContext::kIgnore;  // ask mode only; a summary always reads it
};

// What the index gave for a query, before any passage is chosen.
struct FetchedNotes {
  std::vector<semantic::SearchHit> hits;  // in search order, only allowed notes
  std::vector<std::string> related_ids;   // of the open note, best first, only allowed notes
  std::vector<semantic::NoteText> notes;  // the notes read: open note, hits, related notes
};

using NotesById = std::map<std::string, semantic::NoteText, std::less<>>;

NotesById notes_by_id(std::span<const semantic::NoteText> notes);

// How much of a note a source carries.
enum class SnippetMode {
  kPassage,    // the window of the note that best matches the question, within the budget
  kWholeText,  // the whole note, cut to the budget with "…"
};

// The source for one note: its prepared text (semantic/embed_text.h, without the title) as a passage
// or whole, titled with the note's trimmed title or "Uden titel". None when the note was not read or
// its prepared text is blank.
std::optional<PromptSource> note_snippets(const NotesById& notes, std::string_view question,
                                          std::string_view search_question, std::string_view note_id, SnippetMode mode,
                                          std::size_t budget_chars);

// Passages of kOtherNoteBudgetChars for the ids in order; ids that give no source are skipped.
std::vector<PromptSource> note_sources(const NotesById& notes, std::string_view question,
                                       std::string_view search_question, std::span<const std::string> ids);

// A hit whose note was read and that is worth showing (hit_mentions_question, assistant/keywords.h).
bool keep_search_hit(const NotesById& notes, std::string_view search_question, const semantic::SearchHit& hit);

// The ids to read, each once, in this order: the open note (a summary, or a question that uses it),
// the hits, the related notes.
std::vector<std::string> candidate_note_ids(const SourceQuery& query, const FetchedNotes& fetched);

// Chooses the sources from what was fetched. Fails with kOpenNoteNotReadYetText when the open note was
// read and its stored time is older than the editor's: its passages would show an older text than the
// user sees. A summary gives the open note whole (at most kSummaryNoteMaxChars), or nothing. A
// question gives the open note's passage first (when it uses the open note), then the first
// kMaxKeptHits kept hits, then the related notes, each note once, at most kMaxNotesSources.
Result<std::vector<PromptSource>> choose_answer_sources(const SourceQuery& query, const FetchedNotes& fetched);

// Fetches and chooses: searches `search_question` (kNotesSearchLimit hits), looks up the notes
// related to the open note (kRelatedNotesLimit; a failure there only means no related notes), drops
// hits and related notes outside the allowed set (the open note always stays), reads the candidates
// and chooses. Search and read failures are returned with the index's own texts.
Result<std::vector<PromptSource>> gather_answer_sources(semantic::SemanticHandle handle, const SourceQuery& query);

}  // namespace cairn::assistant
