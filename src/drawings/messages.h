#pragma once

// The drawing files' texts for the page. All of them are Danish only; they do not follow the message
// language. Texts that take the system's reason are joined to it as "text: reason".

#include <string_view>

namespace cairn::drawings {

// Drawing files and their versions.
inline constexpr std::string_view kUnknownDrawingStoreText = "Ukendt tegningsmappe";
inline constexpr std::string_view kInvalidDrawingIdText = "Ugyldigt tegnings-id";
inline constexpr std::string_view kDrawingTooLargeText = "Tegningen er for stor til at blive gemt";
inline constexpr std::string_view kDrawingAppFolderFailedText = "Kunne ikke finde appens mappe";
inline constexpr std::string_view kDrawingFolderFailedText = "Kunne ikke oprette tegningsmappen";
inline constexpr std::string_view kVersionFolderFailedText = "Kunne ikke oprette mappen til versioner";
inline constexpr std::string_view kDrawingFolderReadFailedText = "Kunne ikke læse tegningsmappen";
inline constexpr std::string_view kDrawingSaveFailedText = "Kunne ikke gemme tegningen";
inline constexpr std::string_view kDrawingDeleteFailedText = "Kunne ikke slette tegningen";
inline constexpr std::string_view kDrawingVersionsDeleteFailedText = "Kunne ikke slette tegningens versioner";
inline constexpr std::string_view kVersionSaveFailedText = "Kunne ikke gemme versionen";
inline constexpr std::string_view kVersionReadFailedText = "Kunne ikke læse versionen";

}  // namespace cairn::drawings
