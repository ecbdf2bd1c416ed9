#include "assistant/snippets.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace cairn::assistant {
namespace {

std::string repeat(std::string_view piece, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out.append(piece);
  return out;
}

struct Case {
  std::string name;
  std::string text;
  std::string primary;
  std::string secondary;
  std::size_t limit;
  std::string expected;
};

void run_cases(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(extract_snippets(c.text, c.primary, c.secondary, c.limit), c.expected);
  }
}

// Positions below are character indexes into the text; a window covers [start, start + limit) and
// starts limit / 4 before its anchor.
TEST(ExtractSnippets, CutsAtTheTextsEnds) {
  run_cases({
      {"text within the limit comes back whole, trimmed", "  kort tekst \n", "kage", "", 100, "kort tekst"},
      {"exactly the limit gets no ellipsis", "  abc def  ", "", "", 11, "abc def"},
      // One character more: the window [0, 10) is "  abc def ".
      {"one character more, starting at 0", "  abc def  ", "", "", 10, "abc def…"},
      // "kage" at 5 anchors a start of 3, pulled back to the last possible start, 1.
      {"one character more, starting at 1", "abcd kage", "kage", "", 8, "…bcd kage"},
      {"no term in the note", "Første linje og mere tekst her", "banan", "", 10, "Første lin…"},
      // "kage" at 21 anchors a start of 19, pulled back to 15 so that the window ends with the text.
      {"window pulled back to the end", repeat("b", 20) + " kage", "kage", "", 10, "…bbbbb kage"},
  });
}

TEST(ExtractSnippets, MatchesTermsOnlyAtWordStarts) {
  run_cases({
      // "mød" inside "udmødet" is no match, so the passage starts at 0.
      {"inside a longer word", repeat("a", 20) + " udmødet " + repeat("b", 10), "mød", "", 10, "aaaaaaaaaa…"},
      // "mødet" at 21: start 19.
      {"at a word start", repeat("a", 20) + " mødet " + repeat("b", 10), "mød", "", 10, "…a mødet bb…"},
      // Both anchors score one question term; the match at 0 is earlier and wins. Were it no match,
      // "kage" at 27 would give "…x kage slu…".
      {"at the text start", "mødet " + repeat("x", 20) + " kage slut", "mød kage", "", 10, "mødet xxxx…"},
      // "İ" lower-cases to two characters; only its first counts, so "İstanbul" still starts at 21.
      {"positions kept through lower-casing", repeat("z", 20) + " İstanbul " + repeat("z", 20), "istanbul", "", 10,
       "…z İstanbul…"},
  });
}

TEST(ExtractSnippets, PrefersQuestionTermsThenContextTermsThenMoreMatches) {
  run_cases({
      // "ost" at 0, 4, 8 give (1, 0, 3) at start 0; "ost" at 33 and "kage" at 37 give (2, 0, 2) at 31.
      {"distinct question terms beat match count", "ost ost ost " + repeat("z", 20) + " ost kage " + repeat("z", 20),
       "ost kage", "", 10, "…z ost kage…"},
      // "ost" is only a context term: (0, 1, 3) at start 0 loses to (1, 0, 1) for "kage" at 33.
      {"question terms beat context terms", "ost ost ost " + repeat("z", 20) + " kage " + repeat("z", 20), "kage",
       "ost", 10, "…z kage zzz…"},
      // "kage" at 0 gives (1, 0, 1); "kage" at 26 with "ost" at 31 give (1, 1, 2) at start 24.
      {"context terms break a tie", "kage " + repeat("z", 20) + " kage ost", "kage", "Hvad med ost?", 10,
       "…z kage ost"},
      // 21 matches in the first window and 25 in the later one both count as 20: the earlier wins.
      {"match count capped at 20", repeat("ost ", 21) + repeat("z", 200) + " " + repeat("ost ", 25) + repeat("z", 200),
       "ost", "", 100, repeat("ost ", 21) + repeat("z", 16) + "…"},
  });
}

TEST(ExtractSnippets, MovesTheStartPastALineBreakInTheFirstQuarter) {
  // "Kage" at 21 anchors a start of 18; the line break at 20 lies within [18, 21), so the window
  // starts at 21 and ends at 33.
  run_cases({
      {"line break in the first quarter", repeat("a", 20) + "\nKage er god " + repeat("b", 20), "kage", "", 12,
       "…Kage er god…"},
  });
}

TEST(ExtractSnippets, LooksOnlyAtTheFirst4000Matches) {
  // 3998 "ost" before a long gap, then "kage" and "ost": the 3999th and 4000th matches. The window
  // holding both (2, 0, 2) is the last possible one, [16101, 16201).
  const std::string fits = repeat("ost ", 3998) + repeat("z", 200) + " kage ost";
  // One "ost" more: "kage" is the 4000th match and the last "ost" is not looked at, so no window
  // holds two terms and the first window with 20 matches, at 0, wins.
  const std::string over = repeat("ost ", 3999) + repeat("z", 200) + " kage ost";
  run_cases({
      {"both terms among the first 4000", fits, "ost kage", "", 100, "…" + repeat("z", 91) + " kage ost"},
      {"second term past the first 4000", over, "ost kage", "", 100, repeat("ost ", 24) + "ost…"},
  });
}

}  // namespace
}  // namespace cairn::assistant
