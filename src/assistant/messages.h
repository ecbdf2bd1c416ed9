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

}  // namespace cairn::assistant
