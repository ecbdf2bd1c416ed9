/*
 * Finds the notes a prompt may quote and cuts their texts to size. gather_answer_sources does the
 * index work in a fixed order: search hits, related notes, then the texts of the ids that
 * candidate_note_ids lists. The results collect in FetchedNotes, and choose_answer_sources works
 * from that alone, so it needs no index. It checks that the open note is fresh, filters the hits
 * and merges the cut texts into one list.
 */
#include "assistant/notes_sources.h"

#include <algorithm>
#include <utility>

#include "assistant/keywords.h"
#include "assistant/messages.h"
#include "assistant/snippets.h"
#include "base/text.h"
#include "semantic/embed_text.h"
#include "semantic/related.h"

namespace cairn::assistant {
namespace {

// No set at all allows every note, while an empty set allows none.
bool is_allowed(const std::optional<NoteIdSet>& allowed, std::string_view id) {
  return !allowed.has_value() || allowed->contains(id);
}

// A summary is about the open note, so there the open_note setting is not consulted; a question
// needs kUse.
bool uses_open_note(const SourceQuery& query) {
  return query.open_note_id.has_value() &&
         (query.mode == NotesMode::kSummary || query.open_note == OpenNoteContext::kUse);
}

// The related notes matter only to a question that looks at the open note.
bool looks_at_related(const SourceQuery& query) {
  return query.mode == NotesMode::kAsk && query.open_note == OpenNoteContext::kUse && query.open_note_id.has_value();
}

// Passes when there is nothing to compare: no open note, no time from the caller, or no such note
// among those read. Equal times count as fresh, so with a caller's time of 5000 an indexed 5000
// passes and 4999 fails.
Result<void> check_open_note_fresh(const SourceQuery& query, const NotesById& notes) {
  if (!query.open_note_id.has_value() || !query.note_updated_at_ms.has_value()) return {};
  const auto open = notes.find(*query.open_note_id);
  if (open == notes.end()) return {};
  if (open->second.updated_at < *query.note_updated_at_ms) return Error{std::string(kOpenNoteNotReadYetText)};
  return {};
}

}  // namespace

NotesById notes_by_id(std::span<const semantic::NoteText> notes) {
  NotesById by_id;
  for (const semantic::NoteText& note : notes) by_id.emplace(note.id, note);
  return by_id;
}

std::optional<PromptSource> note_snippets(const NotesById& notes, std::string_view question,
                                          std::string_view search_question, std::string_view note_id, SnippetMode mode,
                                          std::size_t budget_chars) {
  const auto found = notes.find(note_id);
  if (found == notes.end()) return std::nullopt;
  const semantic::NoteText& note = found->second;
  const std::string prepared = semantic::prepare_embedding_text("", note.content);
  // A note whose prepared text is blank gives no source. For a summary without a selection this
  // leaves the list empty, which answer_from_sources reports as kNoteNotSummarizableText.
  if (trim_white_space(prepared).empty()) return std::nullopt;
  PromptSource source;
  source.note_id = note.id;
  const std::string_view title = trim_white_space(note.title);
  source.title = std::string(title.empty() ? kUntitledSourceTitle : title);
  // Passages are chosen by the two question texts; the whole-text mode ignores both and only
  // applies the budget.
  source.text = mode == SnippetMode::kPassage ? extract_snippets(prepared, question, search_question, budget_chars)
                                              : cut_with_ellipsis(prepared, budget_chars);
  return source;
}

// The sources keep the order of the ids. An id without a note or usable text is skipped, so the
// result can be shorter than the list.
std::vector<PromptSource> note_sources(const NotesById& notes, std::string_view question,
                                       std::string_view search_question, std::span<const std::string> ids) {
  std::vector<PromptSource> sources;
  for (const std::string& id : ids) {
    auto source = note_snippets(notes, question, search_question, id, SnippetMode::kPassage, kOtherNoteBudgetChars);
    if (source.has_value()) sources.push_back(std::move(*source));
  }
  return sources;
}

// A hit whose note was not read cannot be tested for the question's words and is dropped.
bool keep_search_hit(const NotesById& notes, std::string_view search_question, const semantic::SearchHit& hit) {
  const auto found = notes.find(hit.note_id);
  if (found == notes.end()) return false;
  return hit_mentions_question(search_question, hit.match_type, found->second.title, found->second.content);
}

// Each id is listed once, at its first place: open note A, hits B and A, related B and C give A,
// B, C.
std::vector<std::string> candidate_note_ids(const SourceQuery& query, const FetchedNotes& fetched) {
  std::vector<std::string> ids;
  auto take = [&ids](const std::string& id) {
    if (std::find(ids.begin(), ids.end(), id) == ids.end()) ids.push_back(id);
  };
  if (uses_open_note(query)) take(*query.open_note_id);
  if (query.mode == NotesMode::kSummary) return ids;
  for (const semantic::SearchHit& hit : fetched.hits) take(hit.note_id);
  for (const std::string& id : fetched.related_ids) take(id);
  return ids;
}

Result<std::vector<PromptSource>> choose_answer_sources(const SourceQuery& query, const FetchedNotes& fetched) {
  const NotesById notes = notes_by_id(fetched.notes);
  // Checked before any text is cut, so that neither a summary nor an answer is built from an
  // outdated open note.
  if (auto fresh = check_open_note_fresh(query, notes); !fresh.has_value()) return fresh.error();

  if (query.mode == NotesMode::kSummary) {
    std::vector<PromptSource> sources;
    if (!query.open_note_id.has_value()) return sources;
    auto whole = note_snippets(notes, query.question, query.search_question, *query.open_note_id,
                               SnippetMode::kWholeText, kSummaryNoteMaxChars);
    if (whole.has_value()) sources.push_back(std::move(*whole));
    return sources;
  }

  std::vector<std::string> kept_hits;
  for (const semantic::SearchHit& hit : fetched.hits) {
    // The limit counts kept hits, not examined ones, so a rejected hit takes no place and the next
    // one in search order gets its chance.
    if (kept_hits.size() >= kMaxKeptHits) break;
    if (keep_search_hit(notes, query.search_question, hit)) kept_hits.push_back(hit.note_id);
  }
  std::optional<PromptSource> open_source;
  if (uses_open_note(query)) {
    open_source = note_snippets(notes, query.question, query.search_question, *query.open_note_id,
                                SnippetMode::kPassage, kOpenNoteBudgetChars);
  }
  // Related notes do not pass through keep_search_hit: they were found through the open note, so
  // they need not mention the question's words.
  return merge_sources(std::move(open_source), note_sources(notes, query.question, query.search_question, kept_hits),
                       note_sources(notes, query.question, query.search_question, fetched.related_ids),
                       kMaxNotesSources);
}

Result<std::vector<PromptSource>> gather_answer_sources(semantic::SemanticHandle handle, const SourceQuery& query) {
  FetchedNotes fetched;
  // A summary skips the search and the related notes, which leaves the open note as the only
  // candidate to read.
  if (query.mode == NotesMode::kAsk) {
    auto hits = semantic::hybrid_search(handle, query.search_question, kNotesSearchLimit);
    if (!hits.has_value()) return hits.error();
    for (semantic::SearchHit& hit : *hits) {
      // The search limit applies before this filter, so fewer hits than the limit may remain.
      // Notes dropped here do not become candidates through the search.
      if (is_allowed(query.allowed_ids, hit.note_id)) fetched.hits.push_back(std::move(hit));
    }
    if (looks_at_related(query)) {
      // Related notes only widen the sources; a question is still answered without them.
      auto related = semantic::find_related_notes(handle.db_path(), *query.open_note_id, kRelatedNotesLimit);
      if (related.has_value()) {
        for (const semantic::RelatedNote& note : related->notes) {
          if (is_allowed(query.allowed_ids, note.note_id)) fetched.related_ids.push_back(note.note_id);
        }
      }
    }
  }
  // One read after both lookups serves the freshness check, the hit filter and the snippets, so
  // they all see the same texts. A failure here fails the whole request, unlike a failed search
  // for related notes.
  auto notes = semantic::read_indexed_notes(handle, candidate_note_ids(query, fetched));
  if (!notes.has_value()) return notes.error();
  fetched.notes = std::move(*notes);
  return choose_answer_sources(query, fetched);
}

}  // namespace cairn::assistant
