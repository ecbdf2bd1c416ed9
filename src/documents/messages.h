#pragma once

// The texts of the document-conversion worker. Danish only; they do not follow the message language.
// Texts that carry a reason are joined to it as "text: reason"; "not set up" wraps the interpreter's
// path as "{kNotSetUpPrefix}{path}{kNotSetUpSuffix}".

#include <string_view>

namespace cairn::documents {

inline constexpr std::string_view kDoclingThreadFailedText = "kunne ikke starte docling-worker tråden";
inline constexpr std::string_view kDoclingUnavailableText = "Dokument-udtræk er ikke tilgængeligt.";
inline constexpr std::string_view kDoclingTimedOutText = "Docling svarede ikke inden for tidsgrænsen.";
inline constexpr std::string_view kDoclingTaskFailedText = "Dokument-udtræk fejlede uventet";
inline constexpr std::string_view kDoclingNoRootText = "Kunne ikke finde projekt-roden.";
inline constexpr std::string_view kDoclingNotSetUpPrefix = "Docling er ikke sat op endnu (mangler ";
inline constexpr std::string_view kDoclingNotSetUpSuffix = ").";
inline constexpr std::string_view kDoclingStartFailedText = "Kunne ikke starte docling-worker";
inline constexpr std::string_view kDoclingNoStdinText = "Ingen stdin til docling-worker.";
inline constexpr std::string_view kDoclingNoStdoutText = "Ingen stdout fra docling-worker.";
inline constexpr std::string_view kDoclingNotRespondingText = "Docling-processen svarer ikke";
inline constexpr std::string_view kDoclingInvalidAnswerText = "Ugyldigt svar fra Docling";
inline constexpr std::string_view kDoclingCancelledText = "Annulleret.";
inline constexpr std::string_view kDoclingStoppedText = "Docling stoppede uventet.";

// A line of the worker's output that is not UTF-8; the text a reader of text gives for it.
inline constexpr std::string_view kDoclingNotUtf8Text = "stream did not contain valid UTF-8";

}  // namespace cairn::documents
