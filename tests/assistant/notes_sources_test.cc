// Gathering the sources of a notes answer on a real index (a semantic worker on a database in a temp
// folder, with a test embedding model), and choosing them from fed notes.

#include "assistant/notes_sources.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "assistant/local_model.h"
#include "assistant/notes_path.h"
#include "assistant/records.h"
#include "semantic/fake_models.h"
#include "semantic/vector.h"
#include "support/temp_dir.h"

namespace cairn::assistant {
namespace {

using semantic::MatchType;
using semantic::NoteText;
using semantic::SearchHit;

// A model that knows three topics: a text that names "referat" is about meetings, else one that
// names "budget" about money, else one that names "ferie" about holidays; anything else is about
// meetings too. Texts on one topic are alike (cosine 1), texts on two topics unalike (cosine 0), so
// each note's search and related-notes fate is set by its words.
Result<std::vector<semantic::Vector>> embed_by_topic(const std::vector<std::string>& texts) {
  std::vector<semantic::Vector> vectors;
  for (const std::string& text : texts) {
    const std::string lower = to_lower(text);
    // Axis 2 serves a text with "referat" as well as one with none of the three words. The note
    // "referat" has that word in its title alone, while its content speaks of "budget", so it
    // lands here only because the title is part of the embedded text. On axis 0 it would match the
    // question by meaning too, and the first test would see HYBRID instead of KEYWORD.
    std::size_t axis = 2;
    if (lower.find("referat") == std::string::npos) {
      if (lower.find("budget") != std::string::npos) {
        axis = 0;
      } else if (lower.find("ferie") != std::string::npos) {
        axis = 1;
      }
    }
    // A single 1.0 among zeros gives a vector of length 1, so two texts score exactly 1 on a
    // shared axis and 0 on different ones, and no result hangs on a score near some limit.
    semantic::Vector vector(semantic::kEmbeddingDimension, 0.0f);
    vector[axis] = 1.0f;
    vectors.push_back(std::move(vector));
  }
  return vectors;
}

// One row of the index. The id and title are views of string literals, which live as long as the
// program, while the content is an owned string because kLongText is built at run time. In kNotes
// only "open" has a time other than 1, since the tests of stale notes compare against it.
struct StoredNote {
  std::string_view id;
  std::string_view title;
  std::string content;
  std::int64_t updated_at;
};

// 60 times "abcd ", trimmed: 299 characters without a word of any question here.
const std::string kLongText = [] {
  // kNotes copies this text while it is itself being initialized, so this constant must stay above
  // it: globals of one source file are initialized in the order they are defined.
  std::string text;
  for (int i = 0; i < 60; ++i) text.append("abcd ");
  text.pop_back();
  return text;
}();

// For "Hvad står der om budget?": "budget" and "secret" are found by meaning and keywords, "referat"
// by the keyword "budget", "noise" only by the stop word "der"; "ferie-plan" is related to "open".
const std::vector<StoredNote> kNotes = {
    {"open", "Sommerferie", "Ferie i juli med hele familien.", 5000},
    {"ferie-plan", "Ferieplan", "Skagen i uge 29.", 1},
    {"budget", "Budget 2025", "Vi bruger 1200 kr på mad hver måned.", 1},
    {"referat", "Referat", "Mødet drøftede budget og lokaler.", 1},
    {"noise", "Indkøb", "Der er mælk i køleskabet.", 1},
    {"secret", "Budget hemmeligt", "Lønbudget for næste år.", 1},
    {"long", "Lang note", kLongText, 1},
};

// "budget" puts the question on axis 0 and matches "budget", "secret" and "referat" as a keyword.
// "der" also occurs in the note "noise", which gives the index a keyword hit that the gathering
// must drop again.
constexpr std::string_view kQuestion = "Hvad står der om budget?";

// Every test gets its own temp folder, worker and freshly indexed kNotes, so no test sees what
// another has done. SetUp returns only after a search has answered, because a test that searched
// earlier could miss notes still waiting in the queue.
class NotesIndexTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto started = semantic::start_semantic_worker(
        temp_ / "semantic-index.sqlite3", temp_ / "semantic-model-cache",
        semantic::WorkerOptions{.factory = std::make_shared<semantic::testing::FakeFactory>(embed_by_topic)});
    // A fatal failure leaves SetUp at once and googletest then skips the test body, so no test
    // dereferences an empty handle_.
    ASSERT_TRUE(started.has_value()) << started.error().message;
    handle_.emplace(std::move(started).value());
    for (const StoredNote& note : kNotes) {
      ASSERT_TRUE(semantic::send_index_request(*handle_, note.id, note.title, note.content, note.updated_at));
    }
    // Requests are served in order: once a search answers, every note before it is indexed.
    ASSERT_TRUE(semantic::hybrid_search(*handle_, "budget", 1).has_value());
  }

  Result<std::vector<PromptSource>> gather(const SourceQuery& query) { return gather_answer_sources(*handle_, query); }

  // Members are destroyed in reverse order, so handle_ goes before temp_. Swapping the two would
  // take the folder away while the handle to the worker using it still exists.
  cairn::testing::TempDir temp_;
  std::optional<semantic::SemanticHandle> handle_;
};

// Leaving out `allowed` gives an absent set, which puts no limit on the notes, whereas NoteIdSet{}
// is a present but empty set that lets no hit or related note through. The cases below depend on
// that difference. The question and the search question are the same text, so the search and the
// check for the question's words work on equal terms.
SourceQuery ask(std::optional<std::string> open, OpenNoteContext context, std::optional<NoteIdSet> allowed = {}) {
  return SourceQuery{.mode = NotesMode::kAsk,
                     .question = std::string(kQuestion),
                     .search_question = std::string(kQuestion),
                     .open_note_id = std::move(open),
                     .note_updated_at_ms = std::nullopt,
                     .allowed_ids = std::move(allowed),
                     .open_note = context};
}

// Leaves the question, the allowed set and the use of the open note at their defaults. The summary
// cases show that the open note is read all the same, so the mode decides that, not
// OpenNoteContext.
SourceQuery summarize(std::string open) {
  return SourceQuery{.mode = NotesMode::kSummary, .open_note_id = std::move(open)};
}

SourceQuery with_time(SourceQuery query, std::int64_t updated_at_ms) {
  query.note_updated_at_ms = updated_at_ms;
  return query;
}

// Keeps the order of the sources, so comparing the ids also checks their ranking.
std::vector<std::string> ids_of(const std::vector<PromptSource>& sources) {
  std::vector<std::string> ids;
  for (const PromptSource& source : sources) ids.push_back(source.note_id);
  return ids;
}

// Folds both results into one string, so a table can expect an error or a whole serialized answer
// in the same column. The prefix keeps an error text from being taken for an answer.
std::string outcome(const Result<AssistantAnswer>& result) {
  if (!result.has_value()) return "error: " + result.error().message;
  return serialize_assistant_answer(*result).dump();
}

// Follows one query through all three stages. The open note comes first although it is not in the
// allowed set. Of the four hits, "secret" falls out because the set lacks it, and "noise" because
// it shares only "der" with the question. "ferie-plan" is no hit at all; it comes last, as a note
// related to "open" on axis 1.
TEST_F(NotesIndexTest, GathersTheOpenNoteThenKeptHitsThenRelatedNotes) {
  // What the index finds, whatever the order of equal scores.
  const auto hits = semantic::hybrid_search(*handle_, kQuestion, kNotesSearchLimit);
  ASSERT_TRUE(hits.has_value()) << hits.error().message;
  std::map<std::string, std::string_view> found;
  // A map keyed by note id takes the ranking out of the comparison, since "budget" and "secret"
  // may score the same and come in either order.
  for (const SearchHit& h : *hits) found[h.note_id] = semantic::match_type_name(h.match_type);
  ASSERT_EQ(found, (std::map<std::string, std::string_view>{
                       {"budget", "HYBRID"}, {"secret", "HYBRID"}, {"referat", "KEYWORD"}, {"noise", "KEYWORD"}}));

  const auto sources =
      gather(ask("open", OpenNoteContext::kUse, NoteIdSet{"budget", "referat", "noise", "ferie-plan"}));
  ASSERT_TRUE(sources.has_value()) << sources.error().message;
  EXPECT_EQ(*sources, (std::vector<PromptSource>{
                          {"open", "Sommerferie", "Ferie i juli med hele familien."},
                          {"budget", "Budget 2025", "Vi bruger 1200 kr på mad hver måned."},
                          {"referat", "Referat", "Mødet drøftede budget og lokaler."},
                          {"ferie-plan", "Ferieplan", "Skagen i uge 29."},
                      }));
}

// Shows how the allowed set and the removal of repeats work together. With "budget" open, the
// search returns "budget" and "secret", and the related notes return "secret" again, yet each id
// appears once, at its first place. With the open note ignored, "open" and "ferie-plan" stay out
// even though the set allows them.
TEST_F(NotesIndexTest, GathersEachNoteOnceWithinTheAllowedSet) {
  struct Case {
    std::string_view name;
    SourceQuery query;
    std::vector<std::string> ids;
  };
  const Case cases[] = {
      {"an empty allowed set leaves the open note alone", ask("open", OpenNoteContext::kUse, NoteIdSet{}), {"open"}},
      {"without the open note in context: kept hits only, no related notes",
       ask("open", OpenNoteContext::kIgnore, NoteIdSet{"budget", "referat", "noise", "ferie-plan", "open"}),
       {"budget", "referat"}},
      // "secret" is a hit and the note related to "budget" at once.
      {"the open note found again as a hit, and a hit found again as related, count once",
       ask("budget", OpenNoteContext::kUse, NoteIdSet{"budget", "secret"}),
       {"budget", "secret"}},
      {"a summary reads the open note alone", summarize("open"), {"open"}},
      {"a summary of a note the index does not hold has no source", summarize("missing"), {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto sources = gather(c.query);
    // A fatal failure returns from the whole test, so the cases after it do not run; the trace
    // above names the one that stopped it.
    ASSERT_TRUE(sources.has_value()) << sources.error().message;
    EXPECT_EQ(ids_of(*sources), c.ids);
  }
}

// The index holds "open" with time 5000. An editor time of 5001 is newer and refused, while 5000
// passes, so only a strictly newer note is stale. Both checks, of time and of id, apply only when
// the open note is going to be read: with kIgnore, even "../open" gives an empty list and no
// error.
TEST_F(NotesIndexTest, RefusesAStaleOrInvalidOpenNote) {
  constexpr std::string_view kStale =
      "Noten er lige blevet ændret og er ikke læst ind endnu. Vent et øjeblik, og prøv igen.";
  struct Case {
    std::string_view name;
    SourceQuery query;
    std::string expected;  // the error text, or the ids gathered
  };
  const Case cases[] = {
      {"the editor's note is newer than the index's",
       with_time(ask("open", OpenNoteContext::kUse, NoteIdSet{"ferie-plan"}), 5001), std::string(kStale)},
      {"the same time is fresh", with_time(ask("open", OpenNoteContext::kUse, NoteIdSet{"ferie-plan"}), 5000),
       "open,ferie-plan"},
      {"a question that ignores the open note does not look at it",
       with_time(ask("open", OpenNoteContext::kIgnore, NoteIdSet{}), 5001), ""},
      {"a summary of a stale note", with_time(summarize("open"), 9000), std::string(kStale)},
      {"a bad open note id in context", ask("../open", OpenNoteContext::kUse), "Ugyldigt note-id."},
      {"a bad open note id to summarize", summarize("../open"), "Ugyldigt note-id."},
      {"a bad open note id that is not looked at", ask("../open", OpenNoteContext::kIgnore, NoteIdSet{}), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto sources = gather(c.query);
    std::string got;
    if (!sources.has_value()) {
      got = sources.error().message;
    } else {
      // Joins the ids with commas and puts none before the first, as in "open,ferie-plan". No
      // sources give an empty string, which is what the cases that ignore the open note expect.
      for (const std::string& id : ids_of(*sources)) got += (got.empty() ? "" : ",") + id;
    }
    EXPECT_EQ(got, c.expected);
  }
}

// Runs gathering and answering in a row with a model that cannot answer. Replies that need no
// model still come out as tier "local" with "ai" false: no sources for a question, or a note too
// short to summarize. As soon as a model is needed, the outcome is "blocked". "budget" has 36
// characters and is too short, "long" has 299 and is not.
TEST_F(NotesIndexTest, AnswersFromTheGatheredSourcesWithoutALocalModel) {
  struct Case {
    std::string_view name;
    SourceQuery query;
    std::string expected;
  };
  const Case cases[] = {
      {"every hit outside the allowed set: the notes hold no answer",
       ask(std::nullopt, OpenNoteContext::kIgnore, NoteIdSet{"ferie-plan", "long"}),
       R"({"tier":"local","why":"local-is-enough","denied":null,"answer":"Det kan jeg ikke finde i dine noter.",)"
       R"("sources":[],"problems":[],"cites":false,"retried":false,"basis":"notes","general":null,"ai":false})"},
      {"a question with sources is blocked", ask(std::nullopt, OpenNoteContext::kIgnore),
       R"({"tier":"blocked","why":"local-unavailable","denied":"no-cloud-key","answer":null,"sources":[],)"
       R"("problems":[],"cites":false,"retried":false,"basis":"notes","general":null,"ai":true})"},
      {"a summary of a short note", summarize("budget"),
       R"({"tier":"local","why":"local-is-enough","denied":null,"answer":"Noten er for kort til at opsummere.",)"
       R"("sources":[],"problems":[],"cites":false,"retried":false,"basis":"notes","general":null,"ai":false})"},
      {"a summary of a note long enough is blocked", summarize("long"),
       R"({"tier":"blocked","why":"local-unavailable","denied":"no-cloud-key","answer":null,"sources":[],)"
       R"("problems":[],"cites":false,"retried":false,"basis":"notes","general":null,"ai":true})"},
      {"a summary of a note the index does not hold", summarize("missing"),
       "error: Noten er ikke indekseret endnu, eller den er krypteret og kan ikke opsummeres."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto sources = gather(c.query);
    // Holds for the note "missing" too: gathering gives an empty list, and the error comes from
    // answer_from_sources, which tells a summary without sources from a question without any.
    ASSERT_TRUE(sources.has_value()) << sources.error().message;
    NoLocalModel model;
    NotesRequest request{.sources = c.query};
    EXPECT_EQ(outcome(answer_from_sources(std::move(*sources), request, model)), c.expected);
  }
}

// ---- Choosing from fed notes ----

NoteText note(std::string id, std::string title, std::string content) {
  return NoteText{.id = std::move(id), .title = std::move(title), .content = std::move(content), .updated_at = 1};
}

// Semantic is the default because such a hit is kept without sharing a word with the question. A
// keyword hit has to share one that is not a stop word, so the tests name that type where it
// matters.
SearchHit hit(std::string id, MatchType type = MatchType::kSemantic) {
  SearchHit found;
  found.note_id = std::move(id);
  found.match_type = type;
  return found;
}

// Needs `times` to be at least 1, since pop_back on an empty string is undefined. The result has
// times * (word length + 1) - 1 characters, so 400 times "abcd" gives 1999.
std::string repeat_words(std::string_view word, int times) {
  std::string text;
  for (int i = 0; i < times; ++i) text.append(word).append(" ");
  text.pop_back();
  return text;
}

// The limit of five counts the sources that are kept, not the hits looked at, so a dropped hit
// makes room for a later one. Hits rank before related notes: the last case lists "h2" before "h1"
// as related, but "h1" is also a hit and comes first. The related "h7" in the second case is never
// reached, because the open note and four hits already make five.
TEST(ChooseAnswerSources, KeepsAtMostFiveAndPassesOverWhatCannotBeShown) {
  std::vector<NoteText> notes = {note("open", "Åben", "Dagens noter.")};
  for (const char* id : {"h1", "h2", "h3", "h4", "h5", "h6", "h7"}) notes.push_back(note(id, id, "Tekst."));
  notes.push_back(note("chatter", "Snak", "Der er intet nyt."));
  notes.push_back(note("blank", "Tom", "   \n\n  "));
  // The link contains "budget", yet a note holding nothing but a link counts as a note without
  // text.
  notes.push_back(note("link-only", "Link", "https://example.org/budget"));
  const std::vector<SearchHit> seven = {hit("h1"), hit("h2"), hit("h3"), hit("h4"), hit("h5"), hit("h6"), hit("h7")};
  struct Case {
    std::string_view name;
    SourceQuery query;
    std::vector<SearchHit> hits;
    std::vector<std::string> related;
    std::vector<std::string> ids;
  };
  const Case cases[] = {
      {"seven hits: the first five",
       ask(std::nullopt, OpenNoteContext::kIgnore),
       seven,
       {},
       {"h1", "h2", "h3", "h4", "h5"}},
      {"the open note and seven hits: it and the first four",
       ask("open", OpenNoteContext::kUse),
       seven,
       {"h7"},
       {"open", "h1", "h2", "h3", "h4"}},
      {"a keyword hit without the question's words does not count toward five",
       ask(std::nullopt, OpenNoteContext::kIgnore),
       {hit("chatter", MatchType::kKeyword), hit("h1"), hit("h2"), hit("h3"), hit("h4"), hit("h5"), hit("h6")},
       {},
       {"h1", "h2", "h3", "h4", "h5"}},
      {"hits not read and notes without text are passed over, related notes fill up",
       ask(std::nullopt, OpenNoteContext::kIgnore),
       {hit("gone"), hit("blank"), hit("link-only"), hit("h1", MatchType::kHybrid)},
       {"h2", "h1"},
       {"h1", "h2"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Every case is fed all the notes, so a note's presence alone does not make it a source; it
    // has to be the open note, a hit or a related note. "gone" is the reverse, a hit with no note
    // behind it.
    const auto sources = choose_answer_sources(c.query, FetchedNotes{c.hits, c.related, notes});
    ASSERT_TRUE(sources.has_value()) << sources.error().message;
    EXPECT_EQ(ids_of(*sources), c.ids);
  }
}

TEST(ChooseAnswerSources, GivesTheOpenNoteMoreRoomThanOthersAndASummaryTheMost) {
  // 2000 characters; without a word of the question, a passage is the note's start.
  const std::string medium = repeat_words("abcd", 400) + "e";
  // 9000 words make 44999 characters, more than the 40000 a summary may hold. The cut falls after
  // 8000 times "abcd ", so its last character is a blank, which is trimmed before the ellipsis.
  // The 1500 characters of a hit end in the same way, after 300 words.
  const std::string huge = repeat_words("abcd", 9000);
  const std::vector<NoteText> notes = {note("medium", "  ", medium), note("huge", "Stor", huge)};
  struct Case {
    std::string_view name;
    SourceQuery query;
    std::vector<SearchHit> hits;
    PromptSource expected;
  };
  const Case cases[] = {
      {"the open note: whole within 3000 characters",
       ask("medium", OpenNoteContext::kUse),
       {},
       {"medium", "Uden titel", medium}},
      {"a hit: its first 1500 characters",
       ask(std::nullopt, OpenNoteContext::kIgnore),
       {hit("medium")},
       {"medium", "Uden titel", repeat_words("abcd", 300) + "…"}},
      {"a summary: 40000 characters, without the cut's trailing blank",
       summarize("huge"),
       {},
       {"huge", "Stor", repeat_words("abcd", 8000) + "…"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto sources = choose_answer_sources(c.query, FetchedNotes{c.hits, {}, notes});
    ASSERT_TRUE(sources.has_value()) << sources.error().message;
    // Comparing with a list of one also proves that the other fed note was not picked.
    EXPECT_EQ(*sources, std::vector<PromptSource>{c.expected});
  }
}

}  // namespace
}  // namespace cairn::assistant
