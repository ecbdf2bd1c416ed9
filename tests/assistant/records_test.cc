/*
 * Checks both ends of the assistant's JSON: how a request and its catalog are read, and how an
 * answer and the local status are written. Inputs go through json::parse first, so the refusals
 * concern the shape of a record and not the syntax of the text. A record may come as an object,
 * where unknown keys are passed over, or as an array whose places follow the field order. Error
 * texts and written JSON are compared whole, so a new or moved field changes the expectations
 * here, including the element counts in the messages.
 */
#include "assistant/records.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/json_write.h"

namespace cairn::assistant {
namespace {

// An AskInput object holding the three required fields, followed by `extra` fields.
std::string ask_with(const std::string& extra) {
  // `extra` is given without a leading comma; one is added only when there is something to add,
  // since a trailing comma would make json::parse fail before the reader is reached.
  return R"({"question":"Hvornår er mødet?","mode":"ask","useContext":true)" + (extra.empty() ? "" : "," + extra) + "}";
}

// The record that ask_with("") should read as. All other fields keep the defaults of the struct,
// so the cases that start from it show the effect of a single field.
AskInput minimal_ask() { return AskInput{.question = "Hvornår er mødet?", .mode = "ask", .use_context = true}; }

TEST(AskInputRead, ReadsRecordsWithTheirDefaults) {
  AskInput general_off = minimal_ask();
  general_off.allow_general = false;
  AskInput updated_before_epoch = minimal_ask();
  updated_before_epoch.note_updated_at_ms = -1;
  AskInput no_allowed_notes = minimal_ask();
  // Sets the optional to a present, empty list. Without this line the expected record would have
  // no list at all, and the case could not tell "none allowed" from "no limit given".
  no_allowed_notes.allowed_ids = std::vector<std::string>{};

  // Gives every field a value, and sets `encrypted` and `trashed` to true because they read as
  // false when absent, so a flag that was never read would show. Both the object form and the
  // array form must read as this same record.
  const AskInput everything{
      .question = "Hvad står der om budgettet?",
      .note_id = "note-1",
      .note_updated_at_ms = 1700000000000,
      .mode = "summarize",
      .use_context = false,
      .catalog = CatalogInput{.tz_offset_minutes = -300,
                              .folders = {{.id = "f1", .name = "Arbejde"}},
                              .notes = {{.id = "note-1",
                                         .title = "Budget",
                                         .folder_id = "f1",
                                         .kind = "text",
                                         .updated_at_ms = 1700000000000,
                                         .encrypted = true,
                                         .trashed = true,
                                         .tags = {"økonomi", "2024"}}}},
      .allow_general = false,
      .allowed_ids = std::vector<std::string>{"note-1", "note-2"},
      .selection = SelectionInput{.text = "Budgettet er stramt.", .title = "Budget"},
      .history = {{.question = "Hej", .answer = "Hej med dig"}, {.question = "Og så?", .answer = "Intet."}},
  };

  struct Case {
    const char* name;
    std::string input;
    AskInput expected;
  };
  // The array form has no keys, so only the place tells what a value is: allowGeneral stands
  // between the catalog and allowedIds, and the catalog lists its offset, folders and notes. Null
  // is accepted here only for fields that may be absent from the record itself; the next test
  // shows null refused for the others.
  const Case cases[] = {
      {"only question, mode and useContext", ask_with(""), minimal_ask()},
      {"allowGeneral false", ask_with(R"("allowGeneral":false)"), general_off},
      {"noteUpdatedAt -1", ask_with(R"("noteUpdatedAt":-1)"), updated_before_epoch},
      {"null stands for absent",
       ask_with(R"("noteId":null,"noteUpdatedAt":null,"catalog":null,"allowedIds":null,"selection":null)"),
       minimal_ask()},
      // An empty list of allowed notes allows none, which is not the same as no list.
      {"empty allowedIds stays present", ask_with(R"("allowedIds":[])"), no_allowed_notes},
      {"every field, with unknown keys at every level",
       R"({"question":"Hvad står der om budgettet?","noteId":"note-1","noteUpdatedAt":1700000000000,
           "mode":"summarize","useContext":false,"extra":{"deep":[1,2]},
           "catalog":{"tzOffsetMinutes":-300,"zone":"CET",
                      "folders":[{"id":"f1","name":"Arbejde","color":"red"}],
                      "notes":[{"id":"note-1","title":"Budget","folderId":"f1","kind":"text",
                                "updatedAt":1700000000000,"encrypted":true,"trashed":true,
                                "tags":["økonomi","2024"],"pinned":true}]},
           "allowGeneral":false,"allowedIds":["note-1","note-2"],
           "selection":{"text":"Budgettet er stramt.","title":"Budget","start":4},
           "history":[{"question":"Hej","answer":"Hej med dig","at":12},
                      {"question":"Og så?","answer":"Intet."}]})",
       everything},
      {"every record in array form",
       R"(["Hvad står der om budgettet?","note-1",1700000000000,"summarize",false,
           [-300,[["f1","Arbejde"]],[["note-1","Budget","f1","text",1700000000000,true,true,["økonomi","2024"]]]],
           false,["note-1","note-2"],["Budgettet er stramt.","Budget"],
           [["Hej","Hej med dig"],["Og så?","Intet."]]])",
       everything},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto input = read_ask_input(json::parse(c.input));
    ASSERT_TRUE(input.has_value()) << input.error().message;
    EXPECT_EQ(*input, c.expected);
  }
}

// Reading stops at the first fault. In the history with a turn lacking its answer followed by the
// number 5, the missing field is reported and the 5 is never mentioned. The messages name the
// record or type that was expected but not the path to it, so a null title deep in the catalog
// reads just like a null question.
TEST(AskInputRead, RefusesTheFirstBadFieldWithTheReadersReason) {
  struct Case {
    const char* name;
    std::string input;
    const char* reason;
  };
  // "Invalid type" is used for the wrong kind of value and "invalid value" for the right kind out
  // of range: 1.5 is no integer, while 9223372036854775808 is one, but lies one above the largest
  // signed 64-bit number. Fields with a default that are not optional, such as allowGeneral and
  // history, may be left out but not given as null. In array form nothing may be left out at the
  // end either: four elements are refused by their count, not by the name of the missing field.
  const Case cases[] = {
      {"not a record", R"("Hvad?")", R"(invalid type: string "Hvad?", expected struct AskInput)"},
      {"null", "null", "invalid type: null, expected struct AskInput"},
      {"no question", R"({"mode":"ask","useContext":true})", "missing field `question`"},
      {"no mode", R"({"question":"q","useContext":true})", "missing field `mode`"},
      {"no useContext", R"({"question":"q","mode":"ask"})", "missing field `useContext`"},
      {"question null", R"({"question":null,"mode":"ask","useContext":true})", "invalid type: null, expected a string"},
      {"useContext as text", R"({"question":"q","mode":"ask","useContext":"ja"})",
       R"(invalid type: string "ja", expected a boolean)"},
      {"allowGeneral null", ask_with(R"("allowGeneral":null)"), "invalid type: null, expected a boolean"},
      {"noteUpdatedAt with a fraction", ask_with(R"("noteUpdatedAt":1.5)"),
       "invalid type: floating point `1.5`, expected a signed 64-bit integer"},
      {"noteUpdatedAt beyond 64 bits", ask_with(R"("noteUpdatedAt":9223372036854775808)"),
       "invalid value: integer `9223372036854775808`, expected a signed 64-bit integer"},
      {"noteId as number", ask_with(R"("noteId":7)"), "invalid type: integer `7`, expected a string"},
      {"allowedIds holding a number", ask_with(R"("allowedIds":["a",1])"),
       "invalid type: integer `1`, expected a string"},
      {"history null", ask_with(R"("history":null)"), "invalid type: null, expected a sequence"},
      {"history turn without answer", ask_with(R"("history":[{"question":"a"},5])"), "missing field `answer`"},
      {"history turn not a record", ask_with(R"("history":[3])"),
       "invalid type: integer `3`, expected struct HistoryTurn"},
      {"history turn array too short", ask_with(R"("history":[["a"]])"),
       "invalid length 1, expected struct HistoryTurn with 2 elements"},
      {"selection as text", ask_with(R"("selection":"x")"),
       R"(invalid type: string "x", expected struct SelectionInput)"},
      {"selection without title", ask_with(R"("selection":{"text":"x"})"), "missing field `title`"},
      {"catalog as number", ask_with(R"("catalog":1)"), "invalid type: integer `1`, expected struct CatalogInput"},
      {"catalog array too long", ask_with(R"("catalog":[0,[],[],1])"),
       "invalid length 4, expected struct CatalogInput with 3 elements"},
      {"catalog folders null", ask_with(R"("catalog":{"folders":null})"), "invalid type: null, expected a sequence"},
      {"catalog folder null", ask_with(R"("catalog":{"folders":[null]})"),
       "invalid type: null, expected struct CatalogFolderInput"},
      {"catalog folder without name", ask_with(R"("catalog":{"folders":[{"id":"f1"}]})"), "missing field `name`"},
      {"catalog note as boolean", ask_with(R"("catalog":{"notes":[true]})"),
       "invalid type: boolean `true`, expected struct CatalogNoteInput"},
      {"catalog note without id", ask_with(R"("catalog":{"notes":[{"title":"t"}]})"), "missing field `id`"},
      {"catalog note title null", ask_with(R"("catalog":{"notes":[{"id":"n","title":null}]})"),
       "invalid type: null, expected a string"},
      {"catalog note trashed null", ask_with(R"("catalog":{"notes":[{"id":"n","trashed":null}]})"),
       "invalid type: null, expected a boolean"},
      {"catalog note tags null", ask_with(R"("catalog":{"notes":[{"id":"n","tags":null}]})"),
       "invalid type: null, expected a sequence"},
      {"catalog note updatedAt with a fraction", ask_with(R"("catalog":{"notes":[{"id":"n","updatedAt":2.5}]})"),
       "invalid type: floating point `2.5`, expected a signed 64-bit integer"},
      {"array form too long", R"(["q",null,null,"ask",true,null,true,null,null,[],"extra"])",
       "invalid length 11, expected struct AskInput with 10 elements"},
      {"array form without useContext", R"(["q",null,null,"ask"])",
       "invalid length 4, expected struct AskInput with 10 elements"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto input = read_ask_input(json::parse(c.input));
    // Must be fatal, because the next line asks for an error that a successful result does not
    // hold.
    ASSERT_FALSE(input.has_value());
    EXPECT_EQ(input.error().message, c.reason);
  }
}

// Only the id is required. An absent title becomes an empty string, while folder and kind stay
// absent, so later code can tell "no folder" from a folder with an empty id but cannot tell a
// missing title from an empty one.
TEST(CatalogRead, NoteWithOnlyAnIdTakesEveryDefault) {
  const auto note = read_catalog_note_input(json::parse(R"({"id":"note-7"})"));
  ASSERT_TRUE(note.has_value()) << note.error().message;
  EXPECT_EQ(note->id, "note-7");
  EXPECT_EQ(note->title, "");
  EXPECT_EQ(note->folder_id, std::nullopt);
  EXPECT_EQ(note->kind, std::nullopt);
  // A missing time reads as 0, the same as a note whose time really is 0.
  EXPECT_EQ(note->updated_at_ms, 0);
  EXPECT_FALSE(note->encrypted);
  EXPECT_FALSE(note->trashed);
  EXPECT_TRUE(note->tags.empty());
}

// Tries both ends of the 32-bit range and one step below the lower end. -2147483649 would fit
// easily in 64 bits, so its refusal shows that the range is checked against the narrower type and
// the number is not silently cut down. Unlike an absent offset, which reads as 0, a null one is
// refused.
TEST(CatalogRead, TimeZoneOffsetIsASigned32BitInteger) {
  struct Case {
    const char* name;
    const char* input;
    std::int32_t offset;
    const char* reason;  // empty when the catalog reads
  };
  // The smallest value is written as a subtraction because 2147483648 does not fit in a 32-bit
  // int, and the minus sign is applied only after the literal has got its type. In the rows with a
  // reason the offset 0 is a filler that is not compared.
  const Case cases[] = {
      {"absent", R"({})", 0, ""},
      {"west of Greenwich", R"({"tzOffsetMinutes":-300})", -300, ""},
      {"largest", R"({"tzOffsetMinutes":2147483647})", 2147483647, ""},
      {"smallest", R"({"tzOffsetMinutes":-2147483648})", -2147483647 - 1, ""},
      {"beyond 32 bits", R"({"tzOffsetMinutes":3000000000})", 0,
       "invalid value: integer `3000000000`, expected a signed 32-bit integer"},
      {"below 32 bits", R"({"tzOffsetMinutes":-2147483649})", 0,
       "invalid value: integer `-2147483649`, expected a signed 32-bit integer"},
      {"fraction", R"({"tzOffsetMinutes":60.5})", 0,
       "invalid type: floating point `60.5`, expected a signed 32-bit integer"},
      {"null", R"({"tzOffsetMinutes":null})", 0, "invalid type: null, expected a signed 32-bit integer"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto catalog = read_catalog_input(json::parse(c.input));
    // The view makes this a test of the text; comparing the bare pointer would say nothing about
    // whether the reason is empty.
    if (std::string_view(c.reason).empty()) {
      ASSERT_TRUE(catalog.has_value()) << catalog.error().message;
      EXPECT_EQ(catalog->tz_offset_minutes, c.offset);
      // Absent lists read as empty ones, so a catalog of only an offset is valid.
      EXPECT_TRUE(catalog->folders.empty());
      EXPECT_TRUE(catalog->notes.empty());
    } else {
      ASSERT_FALSE(catalog.has_value());
      EXPECT_EQ(catalog.error().message, c.reason);
    }
  }
}

// Turns a record into text and reports a failed write at this place. EXPECT is used because a
// fatal assertion needs a function that returns void; the empty string handed back then fails the
// caller's comparison as well.
std::string written(const ordered_json& record) {
  const auto text = write_json(record);
  EXPECT_TRUE(text.has_value()) << text.error().message;
  return text.has_value() ? *text : "";
}

// Every key is written whatever the answer holds, so a reader of the JSON need not check whether
// one exists. Comparing the whole text also fixes the order of the keys, which a comparison of
// parsed objects could miss.
TEST(AssistantAnswerWrite, WritesEveryKeyInOrderWithAbsentValuesAsNull) {
  struct Case {
    const char* name;
    AssistantAnswer answer;
    const char* json_text;
  };
  // The empty answer shows two kinds of absence: tier, why and basis are plain strings and come
  // out as "", while denied, answer and general are optional and come out as null. Lists are
  // written as [] and never as null. The last case fills every field except denied, and its two
  // sources show that their order and numbers are kept as given.
  const Case cases[] = {
      {"all empty", AssistantAnswer{},
       R"({"tier":"","why":"","denied":null,"answer":null,"sources":[],"problems":[],"cites":false,)"
       R"("retried":false,"basis":"","general":null,"ai":false})"},
      {"blocked, without an answer",
       AssistantAnswer{
           .tier = "blocked", .why = "local-unavailable", .denied = "no-cloud-key", .basis = "notes", .ai = true},
       R"({"tier":"blocked","why":"local-unavailable","denied":"no-cloud-key","answer":null,"sources":[],)"
       R"("problems":[],"cites":false,"retried":false,"basis":"notes","general":null,"ai":true})"},
      {"a notes answer with sources",
       AssistantAnswer{
           .tier = "local",
           .why = "local-is-enough",
           .answer = "Mødet er tirsdag [1].",
           .sources = {{.n = 1, .note_id = "note-1", .title = "Møder"}, {.n = 2, .note_id = "note-2", .title = "Plan"}},
           .problems = {"kilde mangler"},
           .cites = true,
           .retried = true,
           .basis = "notes",
           .general = "Generelt: tirsdag.",
           .ai = true},
       R"({"tier":"local","why":"local-is-enough","denied":null,"answer":"Mødet er tirsdag [1].",)"
       R"("sources":[{"n":1,"noteId":"note-1","title":"Møder"},{"n":2,"noteId":"note-2","title":"Plan"}],)"
       R"("problems":["kilde mangler"],"cites":true,"retried":true,"basis":"notes",)"
       R"("general":"Generelt: tirsdag.","ai":true})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(written(serialize_assistant_answer(c.answer)), c.json_text);
  }
}

// Neighbouring flags have opposite values, so two of them swapped in the writer would change the
// text.
TEST(LocalAiStatusWrite, WritesKeysInOrder) {
  const LocalAiStatus status{
      .built = true, .model_downloaded = false, .server_present = true, .running = false, .context_tokens = 4096};
  EXPECT_EQ(written(serialize_local_ai_status(status)),
            R"({"built":true,"modelDownloaded":false,"serverPresent":true,"running":false,"contextTokens":4096})");
}

}  // namespace
}  // namespace cairn::assistant
