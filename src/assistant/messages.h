#pragma once

// The notes assistant's texts for the page, Danish only.

#include <string_view>

namespace cairn::assistant {

// ---- Not-found sentence and answer check findings ----

// The one sentence by which an answer says that the notes do not hold what was asked. The system
// prompts ask the model for it word for word, and the answer checks and the ask road recognise it.
inline constexpr std::string_view kNotFoundSentence = "Det kan jeg ikke finde i dine noter.";

// What the answer check found, shown with the answer and sent back to the model for one retry.
// A finding with a value reads prefix + value + suffix.
inline constexpr std::string_view kEmptyAnswerText = "Svaret var tomt.";
inline constexpr std::string_view kRepeatingAnswerText = "Svaret gentager sig selv.";
inline constexpr std::string_view kUnbackedNumberPrefix = "Tallet ";
inline constexpr std::string_view kUnbackedNumberSuffix = " står ikke i dine noter.";
inline constexpr std::string_view kUnbackedQuotePrefix = "Et citat står ikke i dine noter: «";
inline constexpr std::string_view kUnbackedQuoteSuffix = "»";
inline constexpr std::string_view kBadCitationPrefix = "Svaret henviser til en kilde, der ikke findes: [";
inline constexpr std::string_view kBadCitationSuffix = "].";
inline constexpr std::string_view kGuessPrefix = "Svaret gætter (\"";
inline constexpr std::string_view kGuessSuffix = "\") i stedet for at holde sig til noterne.";
inline constexpr std::string_view kNoCitationsText = "Svaret henviser ikke til kilderne med [1], [2].";
inline constexpr std::string_view kAnsweredAndRefusedText =
    "Svaret både svarede og sagde \"Det kan jeg ikke finde i dine noter.\"";

// ---- Notes answers ----

inline constexpr std::string_view kOpenNoteNotReadYetText =
    "Noten er lige blevet ændret og er ikke læst ind endnu. Vent et øjeblik, og prøv igen.";
inline constexpr std::string_view kNoteNotSummarizableText =
    "Noten er ikke indekseret endnu, eller den er krypteret og kan ikke opsummeres.";
inline constexpr std::string_view kNoteTooShortText = "Noten er for kort til at opsummere.";
inline constexpr std::string_view kAiOffText = "AI er slået fra.";
// The title of a source whose note has none.
inline constexpr std::string_view kUntitledSourceTitle = "Uden titel";
// Put before the summary instruction in the user message of a summary.
inline constexpr std::string_view kSummaryTaskPrefix = "Opgave: ";

// ---- Local language model and the caretaker ----

// Every call of this build's local model fails with this text.
inline constexpr std::string_view kLocalAiOffText = "Den lokale AI er ikke slået til i denne build.";
inline constexpr std::string_view kEmptyCaretakerRequestText = "Skriv, hvad pedellen skal gøre.";
// The caretaker's model replied with something other than one JSON value.
inline constexpr std::string_view kCaretakerReplyNotJsonText = "Den lokale AI svarede ikke i det ventede format.";

// ---- Library answers ----

// A question about the library as a whole came without the catalog the answer is made from.
inline constexpr std::string_view kNoCatalogText = "Oversigten over dine noter mangler.";

}  // namespace cairn::assistant
