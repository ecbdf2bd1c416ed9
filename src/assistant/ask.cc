/*
 * Turns one request into an answer by filling a single NotesRequest step by step and then choosing
 * a path by question kind. Validation comes first, and a summary leaves for the notes path before
 * any date, history or selection is added. For other questions the follow-up test has to precede
 * the choice, because a follow-up, a selection or an open note in use keeps the question with the
 * notes. A general question may be probed against the notes first, and a notes answer that found
 * nothing may give way to a general one.
 */
#include "assistant/ask.h"

#include <algorithm>
#include <array>
#include <set>

#include "assistant/answer_text.h"
#include "assistant/classifier.h"
#include "assistant/general_path.h"
#include "assistant/library_path.h"
#include "assistant/messages.h"
#include "assistant/notes_path.h"
#include "assistant/notes_sources.h"
#include "assistant/prompts.h"
#include "assistant/route.h"
#include "assistant/topic_data.h"
#include "base/civil_date.h"
#include "base/text.h"

namespace cairn::assistant {
namespace {

// Applies to each question separately: a follow-up's search text joins two of them with a blank
// and can reach 2001 characters.
constexpr std::size_t kMaxQuestionChars = 1000;
constexpr std::size_t kHistoryTurns = 2;
constexpr std::size_t kSelectionChars = 3000;
constexpr std::uint64_t kHybridProbeLimit = 30;
constexpr std::int64_t kDayMs = 86'400'000;

constexpr std::string_view kUnknownModeText = "Ukendt opgave.";
constexpr std::string_view kEmptyQuestionText = "Skriv et spørgsmål først.";
constexpr std::string_view kSummaryWithoutNoteText = "Åbn en note for at opsummere den.";
// Added only to the context of the notes path, where the answer is built from sources; the general
// context carries the bare date.
constexpr std::string_view kDateRemark = " (Datoen kommer fra appen, ikke fra kilderne.)";

// Indexed by month minus one, so the order matters: month 3 reads kMonths[2], "marts".
constexpr std::array<std::string_view, 12> kMonths = {"januar",    "februar", "marts",    "april",
                                                      "maj",       "juni",    "juli",     "august",
                                                      "september", "oktober", "november", "december"};

Error text(std::string_view message) { return Error{std::string(message)}; }

// A question as the road uses it, the current one and the previous one a follow-up brings along: a
// history may hold pasted text of any length, and the search question is read word by word.
std::string cut_question(std::string_view question) {
  // Trimming before the cut keeps leading blanks from using up the limit.
  return truncate_chars(trim_white_space(question), kMaxQuestionChars);
}

// The general path found no answer and no model can give one.
AssistantAnswer blocked_general_answer() {
  AssistantAnswer answer;
  answer.tier = "blocked";
  answer.why = std::string(wire_name(LocalReason::LocalUnavailable));
  answer.denied = std::string(wire_name(CloudDenial::LocalOnlyTask));
  answer.basis = "notes";
  answer.ai = true;
  return answer;
}

// The has_value test is part of the condition so that callers may dereference the answer text once
// this returns true.
bool is_local_notes_answer(const AssistantAnswer& answer) {
  return answer.tier == "local" && answer.basis == "notes" && answer.answer.has_value();
}

// The selected text as the first source of the notes path.
std::optional<PromptSource> selection_source(const AskInput& input, const std::optional<std::string>& open_note_id) {
  if (!input.selection.has_value()) return std::nullopt;
  const std::string_view selected = trim_white_space(input.selection->text);
  // A selection of nothing but white space counts as none, so it neither becomes a source nor ties
  // the question to the notes.
  if (selected.empty()) return std::nullopt;
  const std::string_view title = trim_white_space(input.selection->title);
  return PromptSource{
      .note_id = open_note_id.value_or(""),
      .title = "Markering i «" + std::string(title.empty() ? kUntitledSourceTitle : title) + "»",
      .text = cut_with_ellipsis(selected, kSelectionChars),
  };
}

// False means either that no hybrid hit was found or that the search failed. `failure` is written
// only in the second case, so the caller must check it before acting on the result.
bool has_hybrid_hit(const semantic::SemanticHandle& semantic, std::string_view search_question, Result<void>& failure) {
  auto hits = semantic::hybrid_search(semantic, search_question, kHybridProbeLimit);
  if (!hits.has_value()) {
    failure = hits.error();
    return false;
  }
  return std::any_of(hits->begin(), hits->end(),
                     [](const semantic::SearchHit& hit) { return hit.match_type == semantic::MatchType::kHybrid; });
}

// The kind the model gives, when it can, for a question the rules leave open.
QuestionKind classify_with_model(LocalModel& model, std::string_view question) {
  // kSpecific is the fallback throughout: a model that is not ready, a failed call and an
  // unreadable reply all leave the question to the notes path.
  if (!model.ready()) return QuestionKind::kSpecific;
  const ClassificationPrompt prompt = build_classification_prompt(question);
  auto reply =
      local_generate(model, LocalGenerateRequest{
                                .messages = {{LocalRole::kSystem, prompt.system}, {LocalRole::kUser, prompt.user}},
                                .max_tokens = kClassifyMaxTokens,
                                .temperature = kClassifyTemperature,
                            });
  if (!reply.has_value()) return QuestionKind::kSpecific;
  switch (parse_question_kind(*reply)) {
    case QuestionKind::kOverview:
    case QuestionKind::kStatistics:
    case QuestionKind::kLatest:
      // The three library kinds are accepted only when the question itself speaks of notes. For
      // "hvilket land er størst" a reply of STATISTIK becomes kSpecific, since no word there
      // refers to notes.
      return mentions_note_words(question) ? parse_question_kind(*reply) : QuestionKind::kSpecific;
    case QuestionKind::kGeneral:
      return QuestionKind::kGeneral;
    default:
      return QuestionKind::kSpecific;
  }
}

}  // namespace

std::string date_line(std::int64_t now_ms, std::optional<std::int32_t> tz_offset_minutes) {
  // A clock before 1970 is raised to zero before the offset is applied, so only the offset can
  // make the local time negative.
  std::int64_t local_ms = std::max<std::int64_t>(now_ms, 0);
  // The offset is subtracted because it is UTC minus local: two hours ahead of UTC is -120, which
  // adds 7,200,000 ms.
  if (tz_offset_minutes.has_value()) local_ms -= static_cast<std::int64_t>(*tz_offset_minutes) * 60'000;
  std::int64_t days = local_ms / kDayMs;
  // Division truncates toward zero, so a negative remainder needs one day less. With `now_ms` 0
  // and offset 60 the local time is -3,600,000 ms; the quotient 0 becomes -1, which is 31 December
  // 1969.
  if (local_ms % kDayMs < 0) --days;
  const CivilDate date = civil_date_from_days(days);
  return "I dag er det den " + std::to_string(date.day) + ". " + std::string(kMonths[date.month - 1]) + " " +
         std::to_string(date.year) + ".";
}

Result<AssistantAnswer> answer_question(const AskInput& input, const semantic::SemanticHandle& semantic,
                                        LocalModel& model, const Clock& clock) {
  const bool summary = input.mode == "summarize";
  if (!summary && input.mode != "ask") return text(kUnknownModeText);
  const std::string question = cut_question(input.question);
  // A summary may come without a question, since it is the open note that it works on.
  if (!summary && question.empty()) return text(kEmptyQuestionText);
  std::optional<std::string> open_note_id;
  // An empty id is treated as no open note, which the summary check and the context test below
  // rely on.
  if (input.note_id.has_value() && !input.note_id->empty()) open_note_id = input.note_id;
  std::optional<NoteIdSet> allowed;
  // A list that is present but empty becomes an empty set and stays distinct from no list at all.
  if (input.allowed_ids.has_value()) allowed = NoteIdSet(input.allowed_ids->begin(), input.allowed_ids->end());
  if (summary && !open_note_id.has_value()) return text(kSummaryWithoutNoteText);

  NotesRequest notes{
      .sources = SourceQuery{.mode = summary ? NotesMode::kSummary : NotesMode::kAsk,
                             .question = question,
                             .search_question = question,
                             .open_note_id = open_note_id,
                             .note_updated_at_ms = input.note_updated_at_ms,
                             .allowed_ids = allowed,
                             .open_note = input.use_context ? OpenNoteContext::kUse : OpenNoteContext::kIgnore},
  };
  // Captures `notes` by reference, so a call sees the search question, context, selection and
  // general setting as they are at that moment. Those fields must be set before the last call
  // below.
  const auto from_notes = [&]() -> Result<AssistantAnswer> {
    auto sources = gather_answer_sources(semantic, notes.sources);
    if (!sources.has_value()) return sources.error();
    return answer_from_sources(std::move(sources).value(), notes, model);
  };
  if (summary) return from_notes();

  // Follow-up: the last two turns, and only when the question points back to them.
  const std::size_t first_turn = input.history.size() > kHistoryTurns ? input.history.size() - kHistoryTurns : 0;
  const std::span<const HistoryTurn> turns(input.history.data() + first_turn, input.history.size() - first_turn);
  // Requiring a non-empty history here is what makes `turns.back()` valid below.
  const bool follow_up = !turns.empty() && is_follow_up_question(question);
  std::string notes_history;
  std::string other_history;
  if (follow_up) {
    // Only the search text is widened: "hvad er en kedel?" followed by "hvad koster den?" searches
    // for both, while classification and the prompt question keep the new one alone.
    notes.sources.search_question = cut_question(turns.back().question) + " " + question;
    notes_history = format_history(turns, HistoryFor::kNotes);
    other_history = format_history(turns, HistoryFor::kOther);
  }
  std::optional<std::int32_t> tz_offset;
  // Without a catalog there is no offset, and the date is the UTC day.
  if (input.catalog.has_value()) tz_offset = input.catalog->tz_offset_minutes;
  const std::string today = date_line(clock.now_unix_ms(), tz_offset);
  notes.context = today + std::string(kDateRemark) + "\n" + notes_history;
  const std::string general_context = today + "\n" + other_history;
  notes.selection = selection_source(input, open_note_id);
  notes.general = input.allow_general ? GeneralKnowledge::kKeep : GeneralKnowledge::kDrop;

  QuestionKind kind = classify_question(question);
  // Context overrides only the two open outcomes. "skriv et digt om havet" is kGeneral by rule but
  // becomes kSpecific with an open note in use, while a latest, statistics or overview question
  // keeps its kind. The model is not asked in this branch.
  if (notes.selection.has_value() || follow_up || (input.use_context && open_note_id.has_value())) {
    if (kind == QuestionKind::kUnclassified || kind == QuestionKind::kGeneral) kind = QuestionKind::kSpecific;
  } else if (kind == QuestionKind::kUnclassified) {
    kind = classify_with_model(model, question);
  }

  if (const auto library = library_question(kind)) {
    // Topic data is passed as a callback, so it is gathered only if the library path calls for it.
    return answer_library_question(*library, input.catalog, question, model,
                                   [&] { return gather_topic_data(semantic); });
  }
  const auto from_general = [&] { return answer_general(model, question, general_context); };
  if (kind == QuestionKind::kGeneral && input.allow_general) {
    bool to_notes = false;
    // A task such as "beregn 12 gange 7" skips the probe. Other general questions go to the notes
    // when a hybrid hit suggests that the notes cover them.
    if (!is_general_task(question)) {
      Result<void> failure;
      to_notes = has_hybrid_hit(semantic, notes.sources.search_question, failure);
      if (!failure.has_value()) return failure.error();
    }
    if (!to_notes) {
      auto general = from_general();
      // A general path that fails gives a blocked answer rather than an error.
      return general.has_value() ? std::move(*general) : blocked_general_answer();
    }
  }

  auto answer = from_notes();
  if (!answer.has_value()) return answer;
  bool not_found = is_local_notes_answer(*answer) && is_not_found_answer(*answer->answer);
  if (kind == QuestionKind::kGeneral) {
    // A question judged general gets a looser test: the not-found sentence anywhere in the answer
    // is enough, even with other text around it.
    not_found = is_local_notes_answer(*answer) &&
                (is_not_found_answer(*answer->answer) || answer->answer->find(kNotFoundSentence) != std::string::npos);
  }
  // "hvad skrev jeg om kedler" keeps its not-found answer, because general knowledge cannot say
  // what the user wrote. If the general path fails, the notes answer is returned unchanged.
  if (not_found && input.allow_general && !is_about_own_notes(question)) {
    if (auto general = from_general()) return std::move(*general);
  }
  return answer;
}

}  // namespace cairn::assistant
