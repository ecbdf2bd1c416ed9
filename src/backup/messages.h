#pragma once

// The backup snapshots' texts for the page. All of them are Danish only; they do not follow the
// message language. Texts that take the system's reason are joined to it as "text: reason".

#include <string_view>

namespace cairn::backup {

inline constexpr std::string_view kEmptyBackupText = "Tomt backup-indhold.";
inline constexpr std::string_view kInvalidVaultText = "Ugyldig vault.";
inline constexpr std::string_view kBackupFolderFailedText = "Kunne ikke oprette backup-mappen";
inline constexpr std::string_view kBackupWriteFailedText = "Kunne ikke skrive backup";
inline constexpr std::string_view kBackupFinishFailedText = "Kunne ikke færdiggøre backup";
inline constexpr std::string_view kBackupReadFailedText = "Kunne ikke læse backup";
inline constexpr std::string_view kScrubWriteFailedText = "Kunne ikke rense backup";
inline constexpr std::string_view kScrubFinishFailedText = "Kunne ikke færdiggøre renset backup";

}  // namespace cairn::backup
