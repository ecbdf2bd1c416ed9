/*
 * Checks how a model's reply with Markdown marks is turned into plain text with dash bullets.
 * clean_output_line handles a single line; clean_model_output splits a whole reply at line feeds,
 * applies the same line rules, joins the lines again and trims white space at both ends. The first
 * table fixes the rules for one line, the second what arises from line ends and the outer trim.
 */
#include "assistant/clean_model_output.h"

#include <gtest/gtest.h>

#include <string_view>

namespace cairn::assistant {
namespace {

struct Case {
  std::string_view name;
  std::string_view input;
  std::string_view expected;
};

TEST(CleanOutputLine, RemovesBoldAndHeadingMarksAndRewritesBullets) {
  // Bold marks go before bullets are looked for: "** * x" becomes " * x", whose blank now counts
  // as indent, and then " - x". A bullet needs a plain space after it, so "*\tx" stays as it is,
  // but once that space is there, further white space is dropped with it, even an ideographic
  // space.
  const Case cases[] = {
      {"bold removed", "**Svar:** tre punkter", "Svar: tre punkter"},
      {"bold inside a numbered line", "1. **Første** trin", "1. Første trin"},
      {"triple asterisks leave one", "***vigtigt***", "*vigtigt*"},
      {"round bullet keeps its indent", "  • første", "  - første"},
      {"star bullet", "* punkt", "- punkt"},
      {"deeper indent with a tab", "    \t* dybt", "    \t- dybt"},
      {"several blanks after the bullet", "•   flere", "- flere"},
      {"ideographic space after the bullet", "• \u3000tekst", "- tekst"},
      {"no-break space indent", "\u00a0\u00a0* æble", "\u00a0\u00a0- æble"},
      {"bullet appears once bold is gone", "**• Punkt**", "- Punkt"},
      {"blank before the star is indent", "** * x", " - x"},
      {"end of line kept", "• punkt  ", "- punkt  "},
      {"dash bullet unchanged", "- allerede", "- allerede"},
      {"star inside a line is no bullet", "Se punkt * her", "Se punkt * her"},
      {"star without a blank", "*kursiv*", "*kursiv*"},
      {"tab is not the blank after a bullet", "*\tx", "*\tx"},
      {"round bullet without a blank", "•tekst", "•tekst"},
      {"heading", "## Overskrift", "Overskrift"},
      {"deep heading with indent", "  ###### Dybt", "  Dybt"},
      {"several blanks after a heading", "#  Øverst", "Øverst"},
      {"bold heading", "## **Resumé**", "Resumé"},
      {"heading mark alone", "# ", ""},
      {"hash tag", "#tag", "#tag"},
      {"hashes only", "###", "###"},
      {"no-break space after hashes", "#\u00a0x", "#\u00a0x"},
      {"plain text", "Intet at rette", "Intet at rette"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(clean_output_line(c.input), c.expected);
  }
}

TEST(CleanModelOutput, TrimsSplitsCleansAndJoinsLines) {
  // The outer trim takes the indent of the first text line with it, so "  * en" ends as "- en"
  // while the later "  * to" keeps its indent. One carriage return goes before a line feed:
  // "a\r\r\nb" becomes "a\r\nb".
  const Case cases[] = {
      {"empty", "", ""},
      {"white space only", " \n\t\r\n\u00a0\u3000 ", ""},
      {"windows line ends", "## Titel\r\n\r\n* en\r\n* to\r\n", "Titel\n\n- en\n- to"},
      {"inner carriage return stays", "a\rb\r\nc", "a\rb\nc"},
      {"only the carriage return before the line feed goes", "a\r\r\nb", "a\r\nb"},
      {"blank lines at the ends go, inner ones stay", "\n\n  * en\n\n\n  * to\n\n", "- en\n\n\n  - to"},
      {"unicode white space at the ends", "\u3000**Svar**\u2028", "Svar"},
      {"end of inner lines kept", "en  \r\nto  \r\n", "en  \nto"},
      {"bold across lines", "**start\nslut**", "start\nslut"},
      {"mixed reply",
       "### Forslag\n\n**Kort:** tre ting\n• Køb mælk\n  * Ring til Åse\n#tag "
       "bliver",
       "Forslag\n\nKort: tre ting\n- Køb mælk\n  - Ring til Åse\n#tag bliver"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(clean_model_output(c.input), c.expected);
  }
}

}  // namespace
}  // namespace cairn::assistant
