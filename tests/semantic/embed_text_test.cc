/*
 * Checks how a note's title and Markdown body become cleaned text, and how that text is cut and
 * packed into chunks of limited length. Most tests are tables whose rows go through
 * expect_prepared() or expect_chunks() and are compared with exact strings, so a change in the
 * order of the cleaning steps shows up as a different result. The last test instead builds random
 * notes, runs them through both stages and checks properties that must hold for any input. No test
 * leaves state behind for another.
 */
#include "semantic/embed_text.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "base/text.h"

namespace cairn::semantic {
namespace {

// Adjacent literals keep a hex escape from swallowing the letter after it ("\xE2\x82" "a").

std::string run(std::string_view unit, std::size_t count) {
  std::string text;
  // The count is in units, not bytes: run("æ", 40) gives 40 characters in 80 bytes, which the
  // length tests rely on.
  for (std::size_t i = 0; i < count; ++i) text += unit;
  return text;
}

// One table row: the two inputs and the exact text they must give, paragraph breaks included. The
// name serves only to identify the row in a failure message.
struct PrepareCase {
  const char* name;
  std::string title;
  std::string content;
  std::string expected;
};

void expect_prepared(const std::vector<PrepareCase>& cases) {
  for (const PrepareCase& c : cases) {
    // The trace names the failing row, and EXPECT instead of ASSERT lets the rows after it still
    // run.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(prepare_embedding_text(c.title, c.content), c.expected);
  }
}

// The title is trimmed and then compared as a whole, without regard to case, with the placeholder
// names. "NY TEGNING" therefore vanishes while "Ny notes" stays. A title that is dropped must not
// leave an empty first paragraph: "ny Note" with "Body" gives "Body", with no line breaks before
// it.
TEST(PrepareEmbeddingText, TitleIsFirstPieceUnlessBlankOrPlaceholder) {
  expect_prepared({
      {"placeholder with blanks around it", "  Untitled ", "", ""},
      {"placeholder in capitals", "NY TEGNING", "", ""},
      {"placeholder in mixed case, body kept", "ny Note", "Body", "Body"},
      {"title that only begins like a placeholder", "Ny notes", "", "Ny notes"},
      {"title trimmed of Unicode white space, case kept", "\t Møde Referat \u00A0", "Agenda", "Møde Referat\n\nAgenda"},
      {"blank title", " \u3000 ", "Body", "Body"},
      {"nothing at all", "", "", ""},
      {"ill-formed bytes read as U+FFFD", "T\xC3", "a\xE2\x82", "T\uFFFD\n\na\uFFFD"},
  });
}

// Marks come off the start of a line in a fixed order: heading, quotes, one list mark, task box.
// "> > - [x] Buy milk" passes through all but the first and ends as "Buy milk". A hash run that is
// no heading stops this at once and disappears only later, as a token. That is why "####### > x"
// keeps its ">" and "#\t- item" keeps its dash.
TEST(PrepareEmbeddingText, HeadingQuoteListAndTaskMarksAreRemoved) {
  expect_prepared({
      {"heading", "", "# Heading", "Heading"},
      {"six levels", "", "###### Six levels", "Six levels"},
      {"seven marks are no heading; the run is dropped as a token", "", "####### x", "x"},
      {"hashtag", "", "#tag", "tag"},
      {"lone mark", "", "#", ""},
      {"heading then list mark", "", "# - item", "item"},
      {"heading mark needs a U+0020 after it", "", "#\t- item", "- item"},
      {"no quote removal after a run of seven", "", "####### > x", "> x"},
      {"nested quotes, list mark and task box", "", "> > - [x] Buy milk", "Buy milk"},
      {"quote marks without blanks", "", ">>nested", "nested"},
      {"quote marks only", "", ">>>", ""},
      {"numbered with parenthesis", "", "12) Step", "Step"},
      {"numbered with full stop", "", "3. Three", "Three"},
      {"dash without blank stays", "", "-item", "-item"},
      {"decimal number stays", "", "1.5 kg", "1.5 kg"},
      {"one list mark at most", "", "- - only one", "- only one"},
      {"blanks after a heading mark", "", "#   > x", "x"},
      {"blanks after a quote mark", "", ">   - a", "a"},
      {"blanks after a list mark", "", "-   [ ] a", "a"},
      {"blanks after a number", "", "1.   [x] done", "done"},
      {"plus list with open task box", "", "+ [ ] todo", "todo"},
      {"task box in capitals", "", "[X] Done", "Done"},
      {"task box needs a blank after it", "", "[x]done", "[x]done"},
      {"unknown box stays", "", "* [y] maybe", "[y] maybe"},
  });
}

// A wiki link gives its trimmed target, never the alias, while a Markdown link gives its text
// untrimmed: "x[[ a ]]y" becomes "xay" but "x[ a ](u)y" becomes "x a y". Where a form fails to
// match, one character is kept and reading resumes at the next, so "[[a](b)" yields "[" and then
// the link text "a". The first "]]" closes a wiki link: in "[[[x]]]" the target is "[x" and the
// last bracket is left over, which together read "[x]".
TEST(PrepareEmbeddingText, LinksBecomeTheirText) {
  expect_prepared({
      {"wiki link with alias and Markdown link", "", "See [[Project plan|the plan]] and [docs](guide.md).",
       "See Project plan and docs."},
      {"image with attachment target", "", "![diagram](cairn-asset:abc.png)", "diagram"},
      {"bracket text not followed by a parenthesis", "", "[not a link] (x)", "[not a link] (x)"},
      {"empty wiki link", "", "[[]]", ""},
      {"empty wiki link between words", "", "a [[]] b", "a b"},
      {"wiki target trimmed", "", "a [[ Road map ]] b", "a Road map b"},
      {"wiki target trimmed against its neighbours", "", "x[[ a ]]y", "xay"},
      {"Markdown link text kept as written", "", "x[ a ](u)y", "x a y"},
      {"wiki link with empty target", "", "[[|alias]] x", "x"},
      {"only the part before the first bar", "", "[[a|b|c]]", "a"},
      {"unclosed wiki link stays", "", "[[Open plan", "[[Open plan"},
      {"unclosed wiki link falls back to a Markdown link at the second bracket", "", "[[a](b)", "[a"},
      {"wiki link after a failed image", "", "![[x]]", "!x"},
      {"wiki target holding a bracket", "", "[[[x]]]", "[x]"},
      {"link without closing parenthesis stays", "", "[text](no closing", "[text](no closing"},
      {"two links back to back", "", "one [a](x)[b](y)", "one ab"},
      {"escaped wiki link", "", "\\[\\[Plan\\]\\]", "Plan"},
      {"single escaped brackets stay", "", "\\[Plan\\]", "\\[Plan\\]"},
  });
}

TEST(PrepareEmbeddingText, MarksAreBlankedAndTokensFiltered) {
  // These words sit on either side of the length limit. The Danish one has 40 characters but 80
  // bytes, so a limit counted in bytes would wrongly drop it.
  const std::string word40 = run("b", 40);
  const std::string word41 = run("a", 41);
  const std::string danish40 = run("æ", 40);  // 80 bytes
  expect_prepared({
      {"emphasis, strike-through and bar", "", "**bold** ~~old~~ a|b", "bold old a b"},
      {"code span", "", "run `make test` now", "run make test now"},
      {"table row", "", "| Name | Age |", "Name Age"},
      {"underscores stay", "", "snake_case stays", "snake_case stays"},
      {"web addresses in any case", "", "see https://x and HTTP://Y", "see and"},
      {"www with a dot only", "", "WWW.Site or www", "or www"},
      {"embedded data", "", "img data:image/png;base64,AAAA end", "img end"},
      {"non-ASCII tokens compared in lower case too", "", "se HTTPS://blåbær.dk Ø-CAIRN-ASSET-1 ok", "se ok"},
      {"attachment references anywhere in any case", "", "file CAIRN-ASSET://a.png and x-cairn-asset-y", "file and"},
      {"40 characters stay, 41 are dropped", "", "w " + word41 + " " + word40, "w " + word40},
      {"length counts characters", "", danish40 + " " + run("æ", 41), danish40},
      {"separator runs", "", "x --- === ... ___ -.:=_ y", "x y"},
      {"short runs and mixed tokens stay", "", "-- -a- :: x", "-- -a- :: x"},
      {"runs of hashes dropped, leading ones stripped", "", "x ### ##tag b##", "x tag b##"},
      {"leading hashes go only after the filter", "", "#https://x", "https://x"},
  });
}

// The line as written, not its cleaned form, decides whether a paragraph ends. A line of only
// blanks and tabs splits, but "---", which cleans to nothing, leaves "one two" in one paragraph.
// Several blank lines make a single break, and those at either end make none.
TEST(PrepareEmbeddingText, BlankLinesEndParagraphsAndBlockMarkersDoNot) {
  expect_prepared({
      {"lines joined, blank line splits", "", "one\ntwo\n\nthree", "one two\n\nthree"},
      {"block marker between lines", "", "one\n:::callout\ntwo", "one two"},
      {"block marker with text after it", "", "one\n:::callout Important text\ntwo", "one two"},
      {"Windows line ends", "", "one\r\ntwo\r\n\r\nthree", "one two\n\nthree"},
      {"line of white space", "", "one\n \t \ntwo", "one\n\ntwo"},
      {"line that cleans to nothing", "", "one\n---\ntwo", "one two"},
      {"runs of blank lines at both ends and between", "", "\n\n\none\n\n\n\ntwo\n\n", "one\n\ntwo"},
      {"title and paragraphs", "Indkøb",
       "# Liste\n- [ ] Mælk\n- [x] Brød\n\n> Husk [[Budget 2024|budget]] og https://shop.dk\n---\n"
       ":::wikilink \"Ugeplan\"\n",
       "Indkøb\n\nListe Mælk Brød\n\nHusk Budget 2024 og Ugeplan"},
  });
}

// The title between the quotation marks skips the cleaning that other text gets, so "**Road** map"
// keeps its asterisks. The closing mark must be the same as the opening one, which lets the other
// kind stand inside. A marker that doesn't fit the pattern is dropped like any other block marker
// and doesn't fall back to plain text.
TEST(PrepareEmbeddingText, WikilinkMarkerAddsItsQuotedTitleAsWritten) {
  struct Case {
    const char* name;
    std::string marker;
    std::string expected;
  };
  const Case cases[] = {
      {"double quotes", ":::wikilink \"Road map\"", "Intro Road map Outro"},
      {"single quotes", ":::wikilink 'Road map'", "Intro Road map Outro"},
      {"no quotation mark", ":::wikilink Road map", "Intro Outro"},
      {"no closing mark", ":::wikilink \"Road map", "Intro Outro"},
      {"blank title", ":::wikilink \"   \"", "Intro Outro"},
      {"marker word in another case", ":::Wikilink \"Road map\"", "Intro Outro"},
      {"blanks around, title trimmed but not cleaned", "  :::  wikilink   \" **Road** map \"  more",
       "Intro **Road** map Outro"},
      {"other quotation mark inside", ":::wikilink \"it's\"", "Intro it's Outro"},
      {"double quotes inside single ones", ":::wikilink 'say \"hi\"'", "Intro say \"hi\" Outro"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The marker has text directly above and below it, so the result also shows that it neither
    // splits the paragraph nor leaves a double blank when it adds nothing.
    EXPECT_EQ(prepare_embedding_text("", "Intro\n" + c.marker + "\nOutro"), c.expected);
  }
}

TEST(PrepareEmbeddingText, LongLineOfUnclosedBracketsIsReadOnce) {
  // Every "[[" looks for a "]]" that never comes, past a "]" every few characters; searching the rest
  // of the line again for each one would take minutes here.
  std::string line;
  std::string expected;
  for (int i = 0; i < 20000; ++i) {
    line += "[[a] ";
    // The blank goes before every group but the first, because the blank that ends the input line
    // must not appear in the result.
    if (i > 0) expected += ' ';
    expected += "[[a]";
  }
  EXPECT_EQ(prepare_embedding_text("", line), expected);
}

// Rejected tokens are skipped inside a call: after "a", the second call passes over the address
// and the dashes and returns "b##". U+00A0 separates tokens as a blank does, and only leading
// hashes are stripped. Once the end is reached, further calls keep returning no value.
TEST(NextEmbeddingToken, YieldsKeptTokensThenNone) {
  EmbeddingTokens tokens("  #a\u00A0https://x\t---  b##  ");
  EXPECT_EQ(next_embedding_token(tokens), "a");
  EXPECT_EQ(next_embedding_token(tokens), "b##");
  EXPECT_EQ(next_embedding_token(tokens), std::nullopt);
  EXPECT_EQ(next_embedding_token(tokens), std::nullopt);
}

// A row whose expected list is empty means that no chunk at all may come out, which differs from a
// list holding one empty string.
struct ChunkCase {
  const char* name;
  std::string text;
  std::vector<std::string> expected;
};

void expect_chunks(const std::vector<ChunkCase>& cases) {
  for (const ChunkCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(chunk_embedding_text(c.text), c.expected);
  }
}

// A piece is 295 to 420 characters long when cut after a sentence end, which is a mark followed by
// white space. Such a cut is preferred even when a later blank would make the piece longer.
// Positions in the notes below count from 0, so a mark at 294 gives a piece of 295 characters.
TEST(ChunkEmbeddingText, CutsAfterASentenceEndWithinItsWindow) {
  const std::string a = "a";
  const std::string b100 = run("b", 100);
  const std::string c200 = run("c", 200);
  const std::string b50 = run("b", 50);
  const std::string c100 = run("c", 100);
  expect_chunks({
      // "." is character 419, the blank 420: the largest cut, 420 characters.
      {"sentence end at the top of the window", run(a, 419) + ". " + b100, {run(a, 419) + ".", b100}},
      // "." at 420: one character too far, and no white space before it, so a hard cut.
      {"sentence end just past the window", run(a, 420) + ". " + b100, {run(a, 420), ". " + b100}},
      // "." at 294, blank at 295: the smallest cut, taken before the later blank at 396.
      {"sentence end at the bottom of the window",
       run(a, 294) + ". " + b100 + " " + c200,
       {run(a, 294) + ".", b100 + " " + c200}},
      // "." at 293: below the window, so the last white space (395) wins.
      {"sentence end just below the window", run(a, 293) + ". " + b100 + " " + c200, {run(a, 293) + ". " + b100, c200}},
      // Each mark ends a sentence at 350, ahead of the later blank at 401.
      {"exclamation mark", run(a, 349) + "! " + b50 + " " + c100, {run(a, 349) + "!", b50 + " " + c100}},
      {"question mark before an ideographic space",
       run(a, 349) + "?\u3000" + b50 + " " + c100,
       {run(a, 349) + "?", b50 + " " + c100}},
  });
}

// Without a sentence end in the window, the last white space at positions 294 to 419 is used, and
// failing that the cut falls at exactly 420. In the row with the blank at 293, the first piece is
// 293 + 1 + 126 = 420 characters and 74 are left. Both sides of a cut are trimmed, so the blank at
// the cut is lost.
TEST(ChunkEmbeddingText, CutsAtWhiteSpaceWithinItsWindowOrHard) {
  const std::string a = "a";
  const std::string b = "b";
  expect_chunks({
      {"white space at the top of the window", run(a, 419) + " " + run(b, 100), {run(a, 419), run(b, 100)}},
      // The blank at 421 is out of reach: a hard cut at 420 leaves one "a" for the next piece.
      {"white space past the window", run(a, 421) + " " + run(b, 100), {run(a, 420), "a " + run(b, 100)}},
      // Blanks at 300 and 420: only the one at 300 lies in the window.
      {"white space past the window loses to an earlier one",
       run(a, 300) + " " + run(a, 119) + " " + run(b, 100),
       {run(a, 300), run(a, 119) + " " + run(b, 100)}},
      {"white space at the bottom of the window", run(a, 294) + " " + run(b, 200), {run(a, 294), run(b, 200)}},
      // The blank at 293 is too early: the hard cut keeps it inside the first piece.
      {"white space just below the window",
       run(a, 293) + " " + run(b, 200),
       {run(a, 293) + " " + run(b, 126), run(b, 74)}},
      {"1000 characters without white space", run(a, 1000), {run(a, 420), run(a, 420), run(a, 160)}},
      // The first piece trims to "a" and the rest to "b"; together they fit one chunk.
      {"pieces trimmed of a long blank run", "a" + run(" ", 500) + "b", {"a\n\nb"}},
  });
}

// Neighbouring pieces share a chunk while their joined length, with two characters for each
// "\n\n", stays within 420. Paragraphs of 210 characters would come to 422, so they stay apart.
TEST(ChunkEmbeddingText, PacksPiecesUpToTheLimitCountingTheSeparator) {
  const std::string p209 = run("x", 209);
  const std::string q209 = run("y", 209);
  const std::string p210 = run("x", 210);
  const std::string q210 = run("y", 210);
  expect_chunks({
      {"209 + 2 + 209 fits exactly", p209 + "\n\n" + q209, {p209 + "\n\n" + q209}},
      {"210 + 2 + 210 does not", p210 + "\n\n" + q210, {p210, q210}},
      {"paragraphs trimmed, empty ones skipped", "  a \n\n \t \n\n\n\n b\n\n\nc  ", {"a\n\nb\n\nc"}},
      {"white space only", " \n\n\t\u3000 ", {}},
      {"empty", "", {}},
      {"one character", "x", {"x"}},
  });
}

// Two paragraphs of 300 characters can't share a chunk, since 300 + 2 + 300 is over 420, so every
// letter here gets a chunk of its own.
TEST(ChunkEmbeddingText, StopsWhenTheEighthChunkCloses) {
  std::vector<std::string> paragraphs;
  for (char letter = 'a'; letter <= 'i'; ++letter) paragraphs.push_back(run(std::string(1, letter), 300));
  const std::vector<std::string> first_eight(paragraphs.begin(), paragraphs.begin() + 8);

  std::string nine;
  for (const std::string& p : paragraphs) nine += p + "\n\n";
  std::string eight_and_tail;
  for (const std::string& p : first_eight) eight_and_tail += p + "\n\n";
  eight_and_tail += "tail";
  std::vector<std::string> eighth_takes_tail = first_eight;
  // The tail fits because 300 + 2 + 4 is 306: the limit on the number of chunks stops new ones,
  // not additions to the one still open.
  eighth_takes_tail.back() += "\n\ntail";

  expect_chunks({
      {"the ninth paragraph closes the eighth chunk and is lost", nine, first_eight},
      // Once the eighth chunk is closed, even a piece that would fit a new chunk is not used.
      {"a short tail after nine paragraphs is lost too", nine + "tail", first_eight},
      {"the eighth chunk still open takes the tail", eight_and_tail, eighth_takes_tail},
  });
}

// The emoji make the difference visible: 420 of them take 1680 bytes yet count as one full piece.
// A cut placed by bytes could also fall inside a character and leave ill-formed text on both
// sides.
TEST(ChunkEmbeddingText, CountsCharactersNotBytes) {
  const std::string emoji = "\U0001F600";  // outside the BMP: 4 bytes, one character
  const std::string ae = "æ";
  expect_chunks({
      {"420 emoji are one piece", run(emoji, 420), {run(emoji, 420)}},
      {"421 emoji are cut after 420", run(emoji, 421), {run(emoji, 420), emoji}},
      {"two paragraphs of 209 emoji pack",
       run(emoji, 209) + "\n\n" + run(emoji, 209),
       {run(emoji, 209) + "\n\n" + run(emoji, 209)}},
      {"cut at white space counted in characters",
       run(ae, 300) + " " + run(emoji, 300),
       {run(ae, 300), run(emoji, 300)}},
  });
}

// Follows an empty note through both stages: the result is no chunk, not one empty chunk.
TEST(EmbedText, PlaceholderTitleAndEmptyBodyGiveNoChunks) {
  const std::string text = prepare_embedding_text("  Untitled ", "");
  EXPECT_EQ(text, "");
  EXPECT_TRUE(chunk_embedding_text(text).empty());
}

// The characters of a text that are not white space, in order; ill-formed bytes read as U+FFFD.
std::u32string visible_chars(std::string_view text) {
  std::u32string chars;
  for (std::size_t offset = 0; offset < text.size();) {
    // decode_next() moves offset past the character it reads; the loop has no other step forward.
    const char32_t cp = decode_next(text, offset);
    if (!is_white_space(cp)) chars += cp;
  }
  return chars;
}

// Checks what must hold for the chunks of any text, whatever the cuts were. The comparison uses
// visible characters because cutting trims white space and packing adds line breaks, while
// everything else must come through in its order.
void expect_sound_chunks(std::string_view text) {
  const std::vector<std::string> chunks = chunk_embedding_text(text);
  // A failed ASSERT leaves only this helper, not the test that called it.
  ASSERT_LE(chunks.size(), kMaxChunks);
  std::u32string chunked;
  for (const std::string& chunk : chunks) {
    EXPECT_FALSE(chunk.empty());
    EXPECT_LE(count_chars(chunk), kMaxChunkChars);
    EXPECT_TRUE(is_valid_utf8(chunk));
    EXPECT_EQ(trim_white_space(chunk), chunk);
    chunked += visible_chars(chunk);
  }
  // Chunking only drops white space and, after the eighth chunk, the rest of the text.
  const std::u32string all = visible_chars(text);
  if (chunks.size() < kMaxChunks) {
    EXPECT_EQ(chunked, all);
  } else {
    // With the full number of chunks the end of the text may have been cut off, so the chunks need
    // only match its beginning. With fewer chunks nothing may be missing, hence the strict
    // comparison above.
    EXPECT_EQ(chunked, all.substr(0, chunked.size()));
  }
}

TEST(EmbedText, RandomNotesGiveSoundChunks) {
  // The blank is listed three times to be drawn three times as often as the others. The last two
  // fragments are ill-formed UTF-8, and several are halves of links or markers that meet at
  // random.
  const std::vector<std::string> fragments = {
      "a",           "b",      "Z",      "æ",    "é",    "\U0001F600", "\U0001D11E",  " ", " ",
      " ",           "\t",     "\n",     "\n\n", "\r\n", "\u00A0",     "\u3000",      ".", "!",
      "?",           "#",      "[",      "]",    "(",    ")",          "|",           "*", "`",
      "~",           ">",      "- ",     "1. ",  "_",    ":::",        "wikilink \"", "'", "http://",
      "cairn-asset", "\\[\\[", "\\]\\]", "[[",   "]]",   "\xFF",       "\xE2\x82"};
  // The fixed seed repeats the same notes on every run with a given standard library. The
  // distributions may give other values under another library, so a failing round number holds
  // only for the one it came from.
  std::mt19937 random(20240611);
  // Both bounds are inclusive, hence the - 1.
  std::uniform_int_distribution<std::size_t> pick(0, fragments.size() - 1);
  std::uniform_int_distribution<std::size_t> length(0, 3000);
  std::uniform_int_distribution<int> word_length(0, 60);
  for (int round = 0; round < 100; ++round) {
    std::string title;
    std::string content;
    const std::size_t fragment_count = length(random);
    for (std::size_t i = 0; i < fragment_count; ++i) {
      // Runs of letters make words of every length around the token limit.
      if (i % 7 == 0) content += run("w", static_cast<std::size_t>(word_length(random)));
      content += fragments[pick(random)];
    }
    for (int i = 0; i < 5; ++i) title += fragments[pick(random)];
    SCOPED_TRACE("round " + std::to_string(round));

    const std::string prepared = prepare_embedding_text(title, content);
    EXPECT_TRUE(is_valid_utf8(prepared));
    expect_sound_chunks(prepared);
    // The raw note goes to the chunker as well, because it still holds ill-formed bytes, overlong
    // words and runs of white space that cleaning would have removed.
    expect_sound_chunks(content);
  }
}

}  // namespace
}  // namespace cairn::semantic
