/*
 * Checks how text is cut into words, how the words of a question become search stems, and how
 * those stems decide whether a search hit is kept. Words are runs of letters and digits; short
 * words and stop words are skipped, and the rest are lower-cased and cut down to stems without
 * duplicates. Hits found by meaning bypass the stems, whereas pure keyword hits need a stem in the
 * title or the content.
 */
#include "assistant/keywords.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "base/text.h"

namespace cairn::assistant {
namespace {

TEST(CollectWords, SplitsAtEveryCharacterThatIsNeitherLetterNorDigit) {
  struct Case {
    std::string_view name;
    std::string_view text;
    std::vector<std::string_view> expected;
  };
  const Case cases[] = {
      {"punctuation and hyphen", "Hej, 3D-print!", {"Hej", "3D", "print"}},
      {"underscore separates", "æøå_x", {"æøå", "x"}},
      {"non-ASCII digits are digits", "sag ٣٤ nu", {"sag", "٣٤", "nu"}},
      {"no-break space separates", "a\u00a0b", {"a", "b"}},
      {"nothing but separators", " ?! ", {}},
      {"empty", "", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(collect_words(c.text), c.expected);
  }
}

TEST(NextKeyword, SkipsShortWordsAndStopWords) {
  // Stop words are compared whole: "mine" goes while "minecraft" stays.
  const std::string_view text = "de det dette ting på mine minecraft og 42 året";
  std::vector<std::string_view> keywords;
  // next_keyword moves the offset past what it has read, so the variable must live outside the
  // loop; starting at 0 each time would give "ting" forever.
  std::size_t offset = 0;
  while (const auto keyword = next_keyword(text, offset)) keywords.push_back(*keyword);
  EXPECT_EQ(keywords, (std::vector<std::string_view>{"ting", "minecraft", "året"}));
}

TEST(QuestionKeywords, StemsKeywordsInOrderWithoutDuplicates) {
  struct Case {
    std::string_view name;
    std::string_view question;
    std::vector<std::string> expected;
  };
  // A stem drops up to three characters from the end but keeps at least four: "mødes" goes from 5
  // to 4, "planen" from 6 to 4, "abcdefgh" from 8 to 5 and "budgetgruppen" from 13 to 10. Lengths
  // are in characters, not bytes: "mødes" takes six bytes.
  const Case cases[] = {
      {"stop word, 5 and 13 characters", "Hvornår mødes budgetgruppen?", {"møde", "budgetgrup"}},
      {"4 characters stay whole", "abcd", {"abcd"}},
      {"7 characters keep 4", "abcdefg", {"abcd"}},
      {"8 characters lose 3", "abcdefgh", {"abcde"}},
      {"lower-cased before the stop-word test", "HVORDAN laver jeg en ÆBLEKAGE?", {"æblek"}},
      {"repeated stems once, first place", "Planen og PLANEN, plan for dagen", {"plan", "dage"}},
      {"different words, same stem", "Mødet mødes", {"møde"}},
      {"digits are words", "Budget 2024 og 42", {"budg", "2024"}},
      {"apostrophe and hyphen split", "e-mail's", {"mail"}},
      {"only stop words and short words", "Hvad er det, du kan?", {}},
      {"empty", "", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(question_keywords(c.question), c.expected);
  }
}

// A pasted text repeats its words far apart and in other forms: each stem stays where it first came.
TEST(QuestionKeywords, KeepsTheFirstPlaceOfEachStemInALongText) {
  // 676 four-letter words "qaaa" to "qazz", in order; no stop word starts with "q".
  std::vector<std::string> words;
  for (char second = 'a'; second <= 'z'; ++second) {
    for (char third = 'a'; third <= 'z'; ++third) words.push_back(std::string("qa") + second + third);
  }
  std::string question;
  for (const std::string& word : words) question += word + " ";
  // Again backwards, upper-cased, and with the ending "ene", which the stem of 7 characters drops.
  for (auto word = words.rbegin(); word != words.rend(); ++word) question += to_upper(*word) + ", " + *word + "ene. ";
  // The second pass adds 2 * 676 = 1352 words in reverse order, none of which may add a stem or
  // move one.
  EXPECT_EQ(question_keywords(question), words);
}

TEST(HitMentionsQuestion, KeepsMeaningHitsAndKeywordHitsThatMentionAStem) {
  using semantic::MatchType;
  struct Case {
    std::string_view name;
    std::string_view question;
    MatchType match_type;
    std::string_view title;
    std::string_view content;
    bool expected;
  };
  // "budget" has the stem "budg". The title "bud" and the content "get" would contain it if they
  // were joined directly, so a stem must lie within one of them. A question without stems keeps no
  // keyword hit, even when the title repeats the question.
  const Case cases[] = {
      {"meaning hit always stays", "Hvornår mødes budgetgruppen?", MatchType::kSemantic, "Indkøb", "mælk", true},
      {"hybrid hit always stays", "Hvornår mødes budgetgruppen?", MatchType::kHybrid, "Indkøb", "mælk", true},
      {"stem in the content, any case", "Hvornår mødes budgetgruppen?", MatchType::kKeyword, "Kalender",
       "Vi MØDES tirsdag", true},
      {"stem in the title", "Hvornår mødes budgetgruppen?", MatchType::kKeyword, "Budgetgruppen", "", true},
      {"stem inside a longer word", "møde", MatchType::kKeyword, "", "de udmødede krav", true},
      {"no stem anywhere", "Hvornår mødes budgetgruppen?", MatchType::kKeyword, "Indkøb", "mælk og brød", false},
      {"stem split by the title's end", "budget", MatchType::kKeyword, "bud", "get", false},
      {"question without stems", "Hvad er det?", MatchType::kKeyword, "Hvad er det", "det er det", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(hit_mentions_question(c.question, c.match_type, c.title, c.content), c.expected);
  }
}

}  // namespace
}  // namespace cairn::assistant
