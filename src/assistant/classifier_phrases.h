#pragma once

// The classifier's vocabulary: the fixed Danish words and phrases its rules look for, each in the
// normalized form of assistant/normalize.h (lower case, letters and digits, single blanks), so a
// test is an exact comparison on whole words. The order of each list is kept as given; no rule
// depends on it. Constant data; any thread may read it.

#include <array>
#include <string_view>

namespace cairn::assistant {

// Phrases that ask for the newest or most recently changed notes; found anywhere in the question.
extern const std::array<std::string_view, 21> kLatestPhrases;

// Phrases that ask for a count; they decide only in a question without the word "om", since
// "hvor mange noter har jeg om katte" asks about a topic, not a total.
extern const std::array<std::string_view, 8> kCountPhrases;

// Nouns that make a question holding "flest" a question of sizes.
extern const std::array<std::string_view, 9> kFlestNouns;

// Phrases that ask which tag, folder, topic or kind of note is used most; found anywhere.
extern const std::array<std::string_view, 14> kMostUsedPhrases;

// Words that, followed by "om" and a topic, ask about a particular topic ("skrev om kedler").
extern const std::array<std::string_view, 11> kWritingVerbs;

// Words after "om" that point back at the notes themselves and name no topic.
extern const std::array<std::string_view, 14> kTopicFillers;

// Words that ask for the topics of the notes.
extern const std::array<std::string_view, 4> kTopicWords;

// Phrases that ask about the collection as a whole; they count only as the whole question or its
// ending, since anything after them usually narrows the question to a topic.
extern const std::array<std::string_view, 46> kCollectionPhrases;

// Phrases that point at the user's own notes or writing; found anywhere.
extern const std::array<std::string_view, 12> kOwnNotesPhrases;

// The only words allowed between "handler"/"omhandler" and a final "om" in a question about what
// the notes are about.
extern const std::array<std::string_view, 14> kHandlerWords;

// Words that point back at someone or something of the previous exchange, in a question of any length.
extern const std::array<std::string_view, 13> kFollowUpPronouns;

// Words that point back only in a short question; in a long one they are usually articles or "it".
extern const std::array<std::string_view, 3> kShortFollowUpPronouns;

// First words of a general writing or arithmetic task.
extern const std::array<std::string_view, 10> kTaskVerbs;

// Words that ask for an overview, and the words that must come with them to make it one of the
// notes rather than of something else ("giv mig et overblik" alone is not about the notes).
extern const std::array<std::string_view, 2> kOverviewWords;
extern const std::array<std::string_view, 4> kCollectionNouns;

// Endings that, with a topic word anywhere in the question, ask for the topics of all notes
// ("hvilke emner dækker mine noter").
extern const std::array<std::string_view, 3> kTopicQuestionEndings;

// Whole words that mention notes or what the notes are made of, besides any word that begins with
// "note" or "notat".
extern const std::array<std::string_view, 15> kNoteWords;

}  // namespace cairn::assistant
