/*
 * Builds the Danish messages that ask the model to write an answer again, one for each way the
 * earlier answer failed. Prompts that name the problems join the check messages between a fixed
 * opening and a fixed ending, so these are built per call; the answered-and-refused text has no
 * variable part and is built once.
 */
#include "assistant/retry_prompts.h"

#include "assistant/messages.h"

namespace cairn::assistant {
namespace {

constexpr std::string_view kMissingCitationsRetry =
    "Dit forrige svar henviste ikke til kilderne. Skriv det samme svar igen, og sæt en henvisning som [1] eller [2] "
    "efter hver sætning, der bygger på en kilde. Ændr ikke indholdet, og tilføj ikke noget nyt.";

// Ends with the not-found sentence in straight double quotes, added where the text is built.
constexpr std::string_view kUnbackedContentRetry =
    "Dit forrige svar indeholdt noget, der ikke kan underbygges af kilderne: ";
// Begins with a blank because joined leaves none after the last message.
constexpr std::string_view kUnbackedContentRetryEnd =
    " Skriv svaret igen, og brug udelukkende det, der står i kilderne. Kan du ikke svare ud fra dem, så skriv "
    "præcis: ";

constexpr std::string_view kOverviewRetry = "Dit forrige svar indeholdt noget, der ikke står i oversigten: ";
constexpr std::string_view kOverviewRetryEnd = " Skriv svaret igen, og brug udelukkende det, der står i oversigten.";

std::string joined(std::span<const std::string> messages) {
  std::string out;
  for (const std::string& message : messages) {
    // Compares addresses, not texts, so two equal messages still get a blank between them. front()
    // is reached only inside the loop, so an empty span is fine and gives "".
    if (&message != &messages.front()) out.append(" ");
    out.append(message);
  }
  return out;
}

std::string quoted(std::string_view text) {
  std::string out("\"");
  out.append(text).append("\"");
  return out;
}

std::string make_answered_and_refused_retry() {
  std::string out("Dit forrige svar både svarede og sagde ");
  // Both mentions take the sentence from the same constant, so the one described and the one asked
  // for cannot drift apart.
  out.append(quoted(kNotFoundSentence));
  out.append(
      " Vælg ét af to: Svarer kilderne på spørgsmålet, så skriv svaret igen uden den sætning og med henvisninger som "
      "[1]. Svarer kilderne ikke på spørgsmålet, så skriv kun: ");
  out.append(quoted(kNotFoundSentence));
  return out;
}

}  // namespace

std::string build_citation_retry_prompt(std::span<const std::string> messages, CitationRetry kind) {
  // The messages are not used for this kind, since the fixed text already says all that is
  // missing.
  if (kind == CitationRetry::kOnlyMissingCitations) return std::string(kMissingCitationsRetry);
  std::string out(kUnbackedContentRetry);
  out.append(joined(messages)).append(kUnbackedContentRetryEnd).append(quoted(kNotFoundSentence));
  return out;
}

std::string build_overview_retry_prompt(std::span<const std::string> messages) {
  std::string out(kOverviewRetry);
  out.append(joined(messages)).append(kOverviewRetryEnd);
  return out;
}

std::string_view answered_and_refused_retry_prompt() {
  // Must stay static: the returned view points into this string, and a plain local would be gone
  // on return. The language makes its first construction thread-safe.
  static const std::string text = make_answered_and_refused_retry();
  return text;
}

}  // namespace cairn::assistant
