#pragma once

// The records the notes assistant exchanges with the page: the question it is asked (`AskInput` and
// its parts, read from the argument "input" of ai_assistant_ask) and what it answers with
// (`AssistantAnswer`, `AnswerSource`, `LocalAiStatus`). Plain values; the functions are pure and any
// thread may call them.
//
// Reading follows the one JSON reader of the commands (base/json_read.h): a record is an object whose
// unknown keys are ignored, or an array of its field values in the order declared below; text-or-null
// fields take null as absent; booleans, texts and lists refuse null even where they have a default;
// integers refuse fractions and values outside their width. The first field that fails fails the read
// with the reader's own reason ("missing field `question`", "invalid type: ..., expected struct
// AskInput", ...), passed up unchanged from whatever depth it was found at.
//
// Writing keeps the declared key order and writes every key, an absent value as null.
//
// Every field has an initializer, so that a record can be built naming only the fields it sets.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/json_read.h"
#include "base/result.h"

namespace cairn::assistant {

// The text a question is about, selected in some note.
struct SelectionInput {
  std::string text = {};   // "text", required
  std::string title = {};  // "title", required: the title of the note the selection comes from

  bool operator==(const SelectionInput&) const = default;
};

struct CatalogFolderInput {
  std::string id = {};    // "id", required
  std::string name = {};  // "name", required

  bool operator==(const CatalogFolderInput&) const = default;
};

// One note of the library as the page lists it.
struct CatalogNoteInput {
  std::string id = {};                        // "id", required
  std::string title = {};                     // "title", default ""
  std::optional<std::string> folder_id = {};  // "folderId", text or null
  std::optional<std::string> kind = {};       // "kind", text or null; absent means a text note
  std::int64_t updated_at_ms = 0;             // "updatedAt", default 0
  bool encrypted = false;                     // "encrypted", default false
  bool trashed = false;                       // "trashed", default false
  std::vector<std::string> tags = {};         // "tags", default empty

  bool operator==(const CatalogNoteInput&) const = default;
};

// The library as the page sees it.
struct CatalogInput {
  std::int32_t tz_offset_minutes = 0;            // "tzOffsetMinutes", default 0
  std::vector<CatalogFolderInput> folders = {};  // "folders", default empty
  std::vector<CatalogNoteInput> notes = {};      // "notes", default empty

  bool operator==(const CatalogInput&) const = default;
};

// One earlier exchange with the assistant.
struct HistoryTurn {
  std::string question = {};  // "question", required
  std::string answer = {};    // "answer", required

  bool operator==(const HistoryTurn&) const = default;
};

// The argument "input" of ai_assistant_ask.
struct AskInput {
  std::string question = {};                                 // "question", required
  std::optional<std::string> note_id = {};                   // "noteId", text or null: the note open in the editor
  std::optional<std::int64_t> note_updated_at_ms = {};       // "noteUpdatedAt", integer or null
  std::string mode = {};                                     // "mode", required ("ask" or "summarize", checked later)
  bool use_context = false;                                  // "useContext", required
  std::optional<CatalogInput> catalog = {};                  // "catalog", record or null
  bool allow_general = true;                                 // "allowGeneral", default true
  std::optional<std::vector<std::string>> allowed_ids = {};  // "allowedIds", list or null
  std::optional<SelectionInput> selection = {};              // "selection", record or null
  std::vector<HistoryTurn> history = {};                     // "history", default empty; oldest first

  bool operator==(const AskInput&) const = default;
};

Result<AskInput> read_ask_input(const json& value);
Result<SelectionInput> read_selection_input(const json& value);
Result<CatalogInput> read_catalog_input(const json& value);
Result<CatalogFolderInput> read_catalog_folder_input(const json& value);
Result<CatalogNoteInput> read_catalog_note_input(const json& value);
Result<HistoryTurn> read_history_turn(const json& value);
// Lists of these are read with read_list (base/json_read.h): item by item, the first failure wins.

// A note an answer draws on, numbered as the answer text cites it ("[n]").
struct AnswerSource {
  std::uint64_t n = 0;
  std::string note_id = {};
  std::string title = {};
};

// The result of ai_assistant_ask. The verdict fields carry the texts the route decision gives them.
struct AssistantAnswer {
  std::string tier = {};                   // "local" or "blocked"
  std::string why = {};                    // the local reason's text
  std::optional<std::string> denied = {};  // the cloud denial's text
  std::optional<std::string> answer = {};
  std::vector<AnswerSource> sources = {};
  std::vector<std::string> problems = {};  // answer-check messages
  bool cites = false;
  bool retried = false;
  std::string basis = {};  // "notes", "general" or "library"
  std::optional<std::string> general = {};
  bool ai = false;
};

// The result of ai_assistant_local_status.
struct LocalAiStatus {
  bool built = false;
  bool model_downloaded = false;
  bool server_present = false;
  bool running = false;
  std::uint64_t context_tokens = 0;
};

// {"n", "noteId", "title"}
ordered_json serialize_answer_source(const AnswerSource& source);
// {"tier", "why", "denied", "answer", "sources", "problems", "cites", "retried", "basis", "general", "ai"}
ordered_json serialize_assistant_answer(const AssistantAnswer& answer);
// {"built", "modelDownloaded", "serverPresent", "running", "contextTokens"}
ordered_json serialize_local_ai_status(const LocalAiStatus& status);

}  // namespace cairn::assistant
