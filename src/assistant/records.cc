/*
 * Turns the page's JSON into records and the assistant's results back into JSON. Each reader opens
 * the value with its key list, then passes its fields one by one through take, which either fills
 * the field or ends the read with the error. read_ask_input reaches the other readers through its
 * catalog, selection and history fields, so a failure deep inside ends the whole read. The writers
 * build ordered objects, where the order of the assignments is the order of the keys.
 */
#include "assistant/records.h"

#include <array>
#include <string_view>
#include <utility>

namespace cairn::assistant {
namespace {

// The field keys in declared order, which is also the order of the array form.
constexpr std::array<std::string_view, 10> kAskInputKeys = {"question",   "noteId",  "noteUpdatedAt", "mode",
                                                            "useContext", "catalog", "allowGeneral",  "allowedIds",
                                                            "selection",  "history"};
// The size is written out by hand: with too few keys for it the array would still compile and end
// in empty keys. A new field needs its key at its declared place, the size raised and a take line
// in the reader.
constexpr std::array<std::string_view, 2> kSelectionInputKeys = {"text", "title"};
constexpr std::array<std::string_view, 3> kCatalogInputKeys = {"tzOffsetMinutes", "folders", "notes"};
constexpr std::array<std::string_view, 2> kCatalogFolderInputKeys = {"id", "name"};
constexpr std::array<std::string_view, 8> kCatalogNoteInputKeys = {"id",        "title",     "folderId", "kind",
                                                                   "updatedAt", "encrypted", "trashed",  "tags"};
constexpr std::array<std::string_view, 2> kHistoryTurnKeys = {"question", "answer"};

// Moves a read field into its place, or hands back why it could not be read.
template <class T>
std::optional<Error> take(Result<T> read, T& field) {
  // On failure the field keeps its initial value; the caller returns the error and drops the
  // half-filled record. T is deduced from both arguments, so a reader whose result type differs
  // from the field's type does not compile.
  if (!read.has_value()) return read.error();
  field = std::move(read).value();
  return std::nullopt;
}

// The record reader calls a field's reader with just the JSON value, so this and the two wrappers
// below bind the item reader that read_list also needs.
Result<std::vector<CatalogFolderInput>> read_folder_list(const json& value) {
  return read_list(value, read_catalog_folder_input);
}

Result<std::vector<CatalogNoteInput>> read_note_list(const json& value) {
  return read_list(value, read_catalog_note_input);
}

Result<std::vector<HistoryTurn>> read_history_list(const json& value) { return read_list(value, read_history_turn); }

}  // namespace

Result<AskInput> read_ask_input(const json& value) {
  auto record = RecordReader::open(value, "AskInput", kAskInputKeys);
  if (!record.has_value()) return record.error();
  AskInput input;
  // The order of these lines decides which error is reported when several fields are bad: a wrong
  // question hides a wrong mode.
  if (auto e = take(record->required("question", read_string), input.question)) return *e;
  if (auto e = take(record->optional("noteId", read_string), input.note_id)) return *e;
  if (auto e = take(record->optional("noteUpdatedAt", read_i64), input.note_updated_at_ms)) return *e;
  // Any text passes here; an unknown mode is not refused by this read.
  if (auto e = take(record->required("mode", read_string), input.mode)) return *e;
  if (auto e = take(record->required("useContext", read_bool), input.use_context)) return *e;
  // A catalog that is present but malformed is an error and does not count as absent. One note
  // without an id in its list is enough to fail the whole question.
  if (auto e = take(record->optional("catalog", read_catalog_input), input.catalog)) return *e;
  if (auto e = take(record->with_default("allowGeneral", read_bool, true), input.allow_general)) return *e;
  // Absent and empty stay apart: no value means no list was given, while an empty list is a value
  // that names no note.
  if (auto e = take(record->optional("allowedIds", read_string_list), input.allowed_ids)) return *e;
  if (auto e = take(record->optional("selection", read_selection_input), input.selection)) return *e;
  if (auto e = take(record->with_default("history", read_history_list, std::vector<HistoryTurn>{}), input.history)) {
    return *e;
  }
  return input;
}

Result<SelectionInput> read_selection_input(const json& value) {
  auto record = RecordReader::open(value, "SelectionInput", kSelectionInputKeys);
  if (!record.has_value()) return record.error();
  SelectionInput selection;
  if (auto e = take(record->required("text", read_string), selection.text)) return *e;
  if (auto e = take(record->required("title", read_string), selection.title)) return *e;
  return selection;
}

// All three fields have defaults, so an empty object reads as a catalog with offset 0 and no
// folders or notes, which is still different from an absent catalog. Whether a note's folder id
// occurs among the folders is not checked.
Result<CatalogInput> read_catalog_input(const json& value) {
  auto record = RecordReader::open(value, "CatalogInput", kCatalogInputKeys);
  if (!record.has_value()) return record.error();
  CatalogInput catalog;
  if (auto e = take(record->with_default("tzOffsetMinutes", read_i32, std::int32_t{0}), catalog.tz_offset_minutes)) {
    return *e;
  }
  if (auto e =
          take(record->with_default("folders", read_folder_list, std::vector<CatalogFolderInput>{}), catalog.folders)) {
    return *e;
  }
  if (auto e = take(record->with_default("notes", read_note_list, std::vector<CatalogNoteInput>{}), catalog.notes)) {
    return *e;
  }
  return catalog;
}

Result<CatalogFolderInput> read_catalog_folder_input(const json& value) {
  auto record = RecordReader::open(value, "CatalogFolderInput", kCatalogFolderInputKeys);
  if (!record.has_value()) return record.error();
  CatalogFolderInput folder;
  if (auto e = take(record->required("id", read_string), folder.id)) return *e;
  if (auto e = take(record->required("name", read_string), folder.name)) return *e;
  return folder;
}

// Only the id is required: {"id": "a"} gives an empty title, time 0, no tags and both flags false.
// Folder and kind have no default and stay absent, so that later code can tell a missing value
// from an empty text.
Result<CatalogNoteInput> read_catalog_note_input(const json& value) {
  auto record = RecordReader::open(value, "CatalogNoteInput", kCatalogNoteInputKeys);
  if (!record.has_value()) return record.error();
  CatalogNoteInput note;
  if (auto e = take(record->required("id", read_string), note.id)) return *e;
  if (auto e = take(record->with_default("title", read_string, std::string()), note.title)) return *e;
  if (auto e = take(record->optional("folderId", read_string), note.folder_id)) return *e;
  if (auto e = take(record->optional("kind", read_string), note.kind)) return *e;
  if (auto e = take(record->with_default("updatedAt", read_i64, std::int64_t{0}), note.updated_at_ms)) return *e;
  if (auto e = take(record->with_default("encrypted", read_bool, false), note.encrypted)) return *e;
  if (auto e = take(record->with_default("trashed", read_bool, false), note.trashed)) return *e;
  if (auto e = take(record->with_default("tags", read_string_list, std::vector<std::string>{}), note.tags)) return *e;
  return note;
}

// An exchange without an answer has to carry "" because a missing or null answer fails the read.
// format_history then leaves out its answer line.
Result<HistoryTurn> read_history_turn(const json& value) {
  auto record = RecordReader::open(value, "HistoryTurn", kHistoryTurnKeys);
  if (!record.has_value()) return record.error();
  HistoryTurn turn;
  if (auto e = take(record->required("question", read_string), turn.question)) return *e;
  if (auto e = take(record->required("answer", read_string), turn.answer)) return *e;
  return turn;
}

namespace {

// An absent value is written as null, never left out.
ordered_json or_null(const std::optional<std::string>& text) {
  // Only absence becomes null; an empty text is written as "".
  if (!text.has_value()) return ordered_json(nullptr);
  return ordered_json(*text);
}

}  // namespace

ordered_json serialize_answer_source(const AnswerSource& source) {
  ordered_json out = ordered_json::object();
  out["n"] = source.n;
  out["noteId"] = source.note_id;
  out["title"] = source.title;
  return out;
}

ordered_json serialize_assistant_answer(const AssistantAnswer& answer) {
  // Starting from an explicit array makes an empty list come out as []; a default-made JSON value
  // would come out as null. The same holds for the problems below.
  ordered_json sources = ordered_json::array();
  for (const AnswerSource& source : answer.sources) sources.push_back(serialize_answer_source(source));
  ordered_json problems = ordered_json::array();
  for (const std::string& problem : answer.problems) problems.push_back(problem);
  ordered_json out = ordered_json::object();
  // ordered_json keeps keys in the order they are first assigned, so moving a line here changes
  // the written record.
  out["tier"] = answer.tier;
  out["why"] = answer.why;
  out["denied"] = or_null(answer.denied);
  out["answer"] = or_null(answer.answer);
  out["sources"] = std::move(sources);
  out["problems"] = std::move(problems);
  out["cites"] = answer.cites;
  out["retried"] = answer.retried;
  out["basis"] = answer.basis;
  out["general"] = or_null(answer.general);
  out["ai"] = answer.ai;
  return out;
}

// All values are plain flags and a count, so nothing here can be null.
ordered_json serialize_local_ai_status(const LocalAiStatus& status) {
  ordered_json out = ordered_json::object();
  out["built"] = status.built;
  out["modelDownloaded"] = status.model_downloaded;
  out["serverPresent"] = status.server_present;
  out["running"] = status.running;
  out["contextTokens"] = status.context_tokens;
  return out;
}

}  // namespace cairn::assistant
