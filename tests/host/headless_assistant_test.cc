// The notes assistant through the real program. This build has no embedding model runner and no
// local language model: indexed notes are found by their words only, and every answer that would need
// a model ends blocked or in a fixed text.

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/json_read.h"
#include "headless_program.h"

namespace cairn::host {
namespace {

// Sends tables of assistant questions to the program as JSON lines and compares each answer with
// the expected line as text. A case holds the raw arguments and the raw tail of its answer; its
// place in the table gives the request id, which ask_requests writes and expect_answers looks up
// again. The small helpers build both sides as strings, so key order and escaping are part of what
// is tested. The first test fills the note index before asking, the second sends a catalog along
// with the question, and the third sends input that must be refused.
struct AskCase {
  const char* name;
  std::string args;      // the arguments object of the request
  std::string expected;  // the answer line after its id: `"ok":...` or `"err":...`
};

// Escapes through the JSON library, so quotes and newlines in a text become valid JSON, while
// Danish letters stay as plain UTF-8. The text x"y, for example, gives "x\"y" with its outer
// quotes.
std::string quoted(std::string_view text) { return json(std::string(text)).dump(); }

// Takes finished JSON and inserts it unchanged, whereas err takes plain text and quotes it; a
// plain sentence passed here would give an invalid expected line.
std::string ok(std::string_view answer) { return "\"ok\":" + std::string(answer); }
std::string err(std::string_view text) { return "\"err\":" + quoted(text); }
// The input goes in as raw JSON, which also lets a test send a value of the wrong type, such as a
// bare string.
std::string with_input(std::string_view input) { return "{\"input\":" + std::string(input) + "}"; }

// The answer records while no model can answer.
constexpr std::string_view kBlockedNoCloudKey =
    R"({"tier":"blocked","why":"local-unavailable","denied":"no-cloud-key","answer":null,"sources":[],)"
    R"("problems":[],"cites":false,"retried":false,"basis":"notes","general":null,"ai":true})";
// Differs from the record above only in its denied field: questions about the notes expect
// no-cloud-key, general tasks local-only-task. The basis is notes in both.
constexpr std::string_view kBlockedLocalOnlyTask =
    R"({"tier":"blocked","why":"local-unavailable","denied":"local-only-task","answer":null,"sources":[],)"
    R"("problems":[],"cites":false,"retried":false,"basis":"notes","general":null,"ai":true})";

// The record of an answer written without a model: ai is false and denied is null. Only the basis
// and the text vary, and the keys must stay in this order because answers are compared as text.
std::string fixed_answer(std::string_view basis, std::string_view text) {
  return R"({"tier":"local","why":"local-is-enough","denied":null,"answer":)" + quoted(text) +
         R"(,"sources":[],"problems":[],"cites":false,"retried":false,"basis":")" + std::string(basis) +
         R"(","general":null,"ai":false})";
}
std::string notes_answer(std::string_view text) { return fixed_answer("notes", text); }
std::string library_answer(std::string_view text) { return fixed_answer("library", text); }

constexpr std::string_view kNotFound = "Det kan jeg ikke finde i dine noter.";

// Compares the answer line of each case whole. The asks answer in completion order, so lines are
// matched by id: the case at position i was sent with id 100 + i (ask_requests).
void expect_answers(const std::vector<std::string>& answer_lines, const std::vector<AskCase>& cases) {
  std::map<int, std::string> by_id;
  for (const auto& line : answer_lines) {
    // Parsing without exceptions turns a broken line into a discarded value, so the failure can
    // show the line itself. The ASSERT leaves only this helper; the calling test goes on.
    const json answer = json::parse(line, nullptr, false);
    ASSERT_FALSE(answer.is_discarded()) << line;
    // Keeps the line as it was received, not the parsed value, so that the comparison below also
    // sees key order and spacing.
    by_id[answer["id"].get<int>()] = line;
  }
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    const int id = 100 + static_cast<int>(i);
    // Case 3, for example, must equal {"id":103, followed by its expected tail and a closing
    // brace. An id that was never answered reads as an empty string here, so that case fails and
    // the others are still checked. Lines with other ids are not looked at.
    EXPECT_EQ(by_id[id], "{\"id\":" + std::to_string(id) + "," + cases[i].expected + "}");
  }
}

// Ids start at 100 to stay clear of the low ids a test gives its own setup requests. Each request
// must stay on one line, since the newline ends it; line breaks inside a question are therefore
// written as escapes.
std::string ask_requests(const std::vector<AskCase>& cases) {
  std::string input;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    input += R"({"id":)" + std::to_string(100 + i) + R"(,"cmd":"ai_assistant_ask","args":)" + cases[i].args + "}\n";
  }
  return input;
}

// One request line that queues a note for indexing. The texts are quoted here, so callers pass
// them plain; updated_at goes in as a number and is what a later noteUpdatedAt is measured
// against.
std::string index_request(int id, std::string_view note_id, std::string_view title, std::string_view content,
                          long long updated_at) {
  return R"({"id":)" + std::to_string(id) + R"(,"cmd":"queue_note_indexing","args":{"noteId":)" + quoted(note_id) +
         R"(,"title":)" + quoted(title) + R"(,"content":)" + quoted(content) + R"(,"updatedAt":)" +
         std::to_string(updated_at) + "}}\n";
}

// 40 words of 4 characters and 39 blanks: 199 characters but 239 bytes, so a summary counts characters.
std::string apples_199() {
  std::string text = "æble";
  for (int i = 1; i < 40; ++i) text += " æble";
  return text;
}

// Vandring is indexed as changed at 1000; a page that knows it at 1001 has a newer copy.
TEST_F(HeadlessProgram, AssistantAnswersFromTheIndexedNotes) {
  // Setup requests, ids 1 to 6, sent ahead of the questions. The two apple notes lie on either
  // side of the summary limit, at 199 and 200 characters, and Vandring is the note that the
  // changed-since-indexing cases use.
  std::string input =
      index_request(1, "kaffe", "Kaffebrygning",
                    "Kaffe males groft lige før brygning. Brug 60 gram bønner til en liter vand "
                    "ved 94 grader. Lad den trække i fire minutter.",
                    5000) +
      index_request(2, "aebler-199", "Æbler", apples_199(), 5000) +
      index_request(3, "aebler-200", "Æbler", apples_199() + "r", 5000) +
      index_request(4, "vandring", "Vandring", "Ruten går langs kysten, og der er tre timers gang.", 1000) +
      // Waits for the worker, so that every note above is stored before the first question.
      R"({"id":5,"cmd":"get_semantic_clusters","args":{}})" + "\n" +
      R"({"id":6,"cmd":"hybrid_search","args":{"query":"Hvad står der om vulkaner?"}})" + "\n";
  const std::string kStale = "Noten er lige blevet ændret og er ikke læst ind endnu. Vent et øjeblik, og prøv igen.";
  // Many cases differ from a neighbour in one input. Vandring is indexed at 1000, so an open copy
  // at 1000 is accepted and one at 1001 is refused with kStale, but only when the note is used:
  // through useContext, as the note to summarize, or as a search hit. The coffee question with
  // useContext false does none of these and is answered as usual. An empty allowedIds still lets
  // the open note count. Ids follow position, so a case can be added anywhere without renumbering.
  const std::vector<AskCase> cases = {
      {"a notes question with sources needs a model",
       with_input(R"({"question":"Hvordan brygger jeg kaffe?","mode":"ask","useContext":false})"),
       ok(kBlockedNoCloudKey)},
      {"sources all outside the allowed set give the not-found answer",
       with_input(R"({"question":"Hvordan brygger jeg kaffe?","mode":"ask","useContext":false,)"
                  R"("allowedIds":["aebler-199","vandring"]})"),
       ok(notes_answer(kNotFound))},
      {"the open note counts even outside an empty allowed set",
       with_input(R"({"question":"Hvad står der om vulkaner?","noteId":"vandring","noteUpdatedAt":1000,)"
                  R"("mode":"ask","useContext":true,"allowedIds":[]})"),
       ok(kBlockedNoCloudKey)},
      {"a keyword hit without the question's words is no source",
       with_input(R"({"question":"Hvad står der om vulkaner?","mode":"ask","useContext":false})"),
       ok(notes_answer(kNotFound))},
      {"an open note changed after its indexed copy",
       with_input(R"({"question":"Hvad står der om vulkaner?","noteId":"vandring","noteUpdatedAt":1001,)"
                  R"("mode":"ask","useContext":true})"),
       err(kStale)},
      {"a newer open note is not looked at without useContext",
       with_input(R"({"question":"Hvordan brygger jeg kaffe?","noteId":"vandring","noteUpdatedAt":1001,)"
                  R"("mode":"ask","useContext":false})"),
       ok(kBlockedNoCloudKey)},
      {"a newer open note that the search finds is checked without useContext too",
       with_input(R"({"question":"Hvad står der om vulkaner?","noteId":"vandring","noteUpdatedAt":1001,)"
                  R"("mode":"ask","useContext":false})"),
       err(kStale)},
      {"a summary of a note changed after its indexed copy",
       with_input(R"({"question":"","noteId":"vandring","noteUpdatedAt":1001,"mode":"summarize","useContext":true})"),
       err(kStale)},
      {"a bad open note id",
       with_input(R"({"question":"Hvad står der om vulkaner?","noteId":"bad.id",)"
                  R"("mode":"ask","useContext":true})"),
       err("Ugyldigt note-id.")},
      {"a summary of a bad note id",
       with_input(R"({"question":"","noteId":"bad.id","mode":"summarize","useContext":false})"),
       err("Ugyldigt note-id.")},
      {"a summary of 199 characters is too short",
       with_input(R"({"question":"","noteId":"aebler-199","mode":"summarize","useContext":false})"),
       ok(notes_answer("Noten er for kort til at opsummere."))},
      {"a summary of 200 characters needs a model",
       with_input(R"({"question":"  ","noteId":"aebler-200","mode":"summarize","useContext":false})"),
       ok(kBlockedNoCloudKey)},
      {"a summary of a note the index does not hold",
       with_input(R"({"question":"","noteId":"findes-ikke","mode":"summarize","useContext":false})"),
       err("Noten er ikke indekseret endnu, eller den er krypteret og kan ikke opsummeres.")},
      {"a general task needs a model",
       with_input(R"({"question":"Skriv et digt om havet","mode":"ask","useContext":false})"),
       ok(kBlockedLocalOnlyTask)},
      {"a general task without general answers goes to the notes",
       with_input(R"({"question":"Skriv et digt om havet","mode":"ask","useContext":false,"allowGeneral":false})"),
       ok(notes_answer(kNotFound))},
      {"a writing verb about one's own notes is a notes question",
       with_input(R"({"question":"Skriv hvad jeg har skrevet om kaffe","mode":"ask","useContext":false})"),
       ok(kBlockedNoCloudKey)},
      {"a mode in another letter case",
       with_input(R"({"question":"Hvordan brygger jeg kaffe?","mode":"Ask","useContext":false})"),
       err("Ukendt opgave.")},
      {"a question of blanks", with_input(R"({"question":" \n ","mode":"ask","useContext":false})"),
       err("Skriv et spørgsmål først.")},
      {"a summary with an empty note id",
       with_input(R"({"question":"","noteId":"","mode":"summarize","useContext":true})"),
       err("Åbn en note for at opsummere den.")},
      {"a summary without a note id", with_input(R"({"question":"Kort","mode":"summarize","useContext":false})"),
       err("Åbn en note for at opsummere den.")},
  };
  // Setup and questions go to a single run, with the setup first: the index must be filled and the
  // waiting request 5 sent before any question is read.
  const auto run = serve(input + ask_requests(cases));
  // No vectors means no clusters, so request 5 answers with an empty list. The output is searched
  // rather than compared because it holds the other answers too.
  EXPECT_NE(run.out.find(R"({"id":5,"ok":[]})"), std::string::npos) << run.out;
  // The vulkaner question finds Vandring by the word "der" alone, a hit the assistant must drop.
  EXPECT_NE(run.out.find(R"({"id":6,"ok":[{"note_id":"vandring","title":"Vandring",)"), std::string::npos) << run.out;
  expect_answers(lines(run.out), cases);
  // Questions and note texts stay out of the log.
  for (const char* word : {"brygger", "Kaffe", "vulkaner", "æble", "digt"}) {
    // The search is for exact letters anywhere in the error output, so "Kaffe" also catches the
    // title Kaffebrygning and "æble" also catches "æbler".
    EXPECT_EQ(run.err.find(word), std::string::npos) << word << " in " << run.err;
  }
  EXPECT_EQ(run.exit_code, 0);
}

// Dates in the catalog's time zone, one hour east of UTC: Budget changed 2025-03-04 23:30 UTC is
// 5.3.2025 there; the other notes changed at 12:00 UTC. Manual and Formler share a time and are listed
// out of id order. Hemmelig plan is encrypted (its tag is not counted), Slettet is trashed (its tag is
// not counted either), folder f9 is not in the catalog, "Ny note" is a placeholder title, and Skitse is
// the ninth note by date, one more than the latest list shows. Seven tags are counted; six are shown.
constexpr std::string_view kCatalog =
    R"({"tzOffsetMinutes":-60,"folders":[{"id":"f1","name":"Arbejde"},{"id":"f2","name":"Hjem"}],"notes":[)"
    R"({"id":"n01","title":"Budget","folderId":"f1","updatedAt":1741131000000,"tags":["penge","arbejde"]},)"
    R"({"id":"n02","title":"Ny note","folderId":"f2","kind":"canvas","updatedAt":1741608000000},)"
    R"({"id":"n03","title":"Hemmelig plan","folderId":"f1","kind":"text","updatedAt":1741521600000,)"
    R"("encrypted":true,"tags":["privat"]},)"
    R"({"id":"n04","title":"Slettet","updatedAt":1741694400000,"trashed":true,"tags":["papir"]},)"
    R"({"id":"n06","title":"Manual","folderId":"f9","kind":"pdf","updatedAt":1741435200000,"pinned":true},)"
    R"({"id":"n05","title":"Formler","folderId":"f1","kind":"formula","updatedAt":1741435200000,)"
    R"("tags":["matematik","arbejde"]},)"
    R"({"id":"n07","title":"Rejse","folderId":"f2","updatedAt":1741348800000,"tags":["ferie"]},)"
    R"({"id":"n08","title":"  Opskrifter  ","folderId":null,"updatedAt":1741262400000,"tags":["mad"]},)"
    R"({"id":"n09","title":"Møde","folderId":"f1","updatedAt":1741003200000,"tags":["arbejde"]},)"
    R"({"id":"n10","title":"Skitse","folderId":"f2","kind":"canvas","updatedAt":1740830400000,)"
    R"("tags":["skitse","tegning"]}]})";

// The question is plain text and gets quoted, while the catalog must already be JSON. It travels
// inside each request, so these cases need no indexed notes.
std::string library_question(std::string_view question, std::string_view catalog) {
  return with_input(R"({"question":)" + quoted(question) + R"(,"mode":"ask","useContext":false,"catalog":)" +
                    std::string(catalog) + "}");
}

// The expected numbers follow from the catalog. Ten entries less the trashed one give 9 notes,
// split 5+2+1+1 by type and 4+3+2 by folder; Inbox takes the note with a null folder and the one
// in unknown f9. An offset of -60 is subtracted, so Budget at 23:30 becomes 00:30 the next day.
// Tags with equal counts come in alphabetical order, which leaves out #tegning as the seventh. A
// catalog whose only note is trashed counts as having no notes, and such a note needs no title.
TEST_F(HeadlessProgram, AssistantAnswersLibraryQuestionsFromTheCatalog) {
  // The index holds no vectors, so there are no topics.
  const std::vector<AskCase> cases = {
      {"latest notes", library_question("Hvad er mine seneste noter?", kCatalog),
       ok(library_answer("Dine senest ændrede noter:\n"
                         "- «Uden titel» — Hjem, 10.3.2025\n"
                         "- «Krypteret note» — Arbejde, 9.3.2025\n"
                         "- «Formler» — Arbejde, 8.3.2025\n"
                         "- «Manual» — Inbox, 8.3.2025\n"
                         "- «Rejse» — Hjem, 7.3.2025\n"
                         "- «Opskrifter» — Inbox, 6.3.2025\n"
                         "- «Budget» — Arbejde, 5.3.2025\n"
                         "- «Møde» — Arbejde, 3.3.2025"))},
      {"statistics of everything", library_question("Hvor mange noter har jeg?", kCatalog),
       ok(library_answer("Du har 9 noter i alt (og 1 note i papirkurven).\n"
                         "Typer: 5 tekstnoter, 2 tegninger, 1 formelkort og 1 tekstnote.\n"
                         "Mapper: flest i «Arbejde» (4), derefter «Hjem» (3) og «Inbox» (2).\n"
                         "Mest brugte tags: #arbejde (3), #ferie (1), #mad (1), #matematik (1), #penge (1) og "
                         "#skitse (1).\n"
                         "1 note er krypteret, så dens indhold er ikke læst."))},
      {"statistics of folders", library_question("Hvilke mapper har jeg flest noter i?", kCatalog),
       ok(library_answer("Du har 9 noter i alt (og 1 note i papirkurven).\n"
                         "Mapper: flest i «Arbejde» (4), derefter «Hjem» (3) og «Inbox» (2)."))},
      {"an overview without a model gives the topics", library_question("Hvad handler mine noter om?", kCatalog),
       ok(library_answer("Du har 9 noter. De handler især om:\n- (Noterne er endnu ikke grupperet i emner.)"))},
      {"a library of trashed notes only",
       library_question("Hvor mange noter har jeg?", R"({"notes":[{"id":"x","trashed":true}]})"),
       ok(library_answer("Du har ingen noter endnu."))},
      {"a library question without a catalog",
       with_input(R"({"question":"Hvad er mine seneste noter?","mode":"ask","useContext":false})"),
       err("Oversigten over dine noter mangler.")},
  };
  const auto run = serve(ask_requests(cases));
  expect_answers(lines(run.out), cases);
  EXPECT_EQ(run.exit_code, 0);
}

TEST_F(HeadlessProgram, AssistantRefusesMalformedInputBeforeAnswering) {
  // Each refusal starts by naming the argument and the command; only the reason after it differs
  // between the cases.
  const std::string kPrefix = "invalid args `input` for command `ai_assistant_ask`: ";
  // An input that is absent is reported as a missing key of the command, while a gap inside the
  // input is a missing field. allowGeneral may be left out, as in most cases of the first test,
  // but an explicit null is refused. A catalog is checked even when the question, here "Hej", does
  // not ask about the library.
  const std::vector<AskCase> cases = {
      {"no input", "{}", err(kPrefix + "command ai_assistant_ask missing required key input")},
      {"input of the wrong type", with_input(R"("Hvad?")"),
       err(kPrefix + R"(invalid type: string "Hvad?", expected struct AskInput)")},
      {"no mode", with_input(R"({"question":"Hej","useContext":false})"), err(kPrefix + "missing field `mode`")},
      {"allowGeneral null", with_input(R"({"question":"Hej","mode":"ask","useContext":false,"allowGeneral":null})"),
       err(kPrefix + "invalid type: null, expected a boolean")},
      {"a catalog note without an id",
       with_input(R"({"question":"Hej","mode":"ask","useContext":false,"catalog":{"notes":[{"title":"T"}]}})"),
       err(kPrefix + "missing field `id`")},
  };
  // The malformed requests share one run, so this also shows that a refused request does not keep
  // the later ones from being answered.
  const auto run = serve(ask_requests(cases));
  expect_answers(lines(run.out), cases);
}

}  // namespace
}  // namespace cairn::host
