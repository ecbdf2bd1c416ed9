#pragma once

// Backup snapshots of the vault data: the page hands over one vault's whole library as a JSON text
// after changes, and each distinct text is kept as a timestamped file, "snapshot-<ms>.json", in one
// folder per vault under the application data folder ("backups" for the default vault,
// "backups/vaults/<id>" for the others). Older snapshots thin out: the 30 newest always stay, beyond
// them one a UTC day for 30 days. Scrubbing removes the bodies and drawings of notes that have been
// encrypted from every snapshot of every vault.
//
// No state is held between calls; everything is on disk. Every file goes in place whole (written to
// a temporary file of its own, "<name>.tmp-<random>", synced, renamed). The commands run on the main
// thread one at a time: nothing else touches these folders, so no lock is taken. Messages are Danish
// only (backup/messages.h), followed by the system's reason where there is one.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "base/result.h"

namespace cairn::backup {

// Milliseconds since the epoch as read back from a snapshot's name. Names are not ours alone (a file
// may be planted or copied in), so any value up to 128 bits is taken and arithmetic on it is checked.
__extension__ using SnapshotTime = unsigned __int128;

struct SnapshotEntry {
  SnapshotTime timestamp_ms = 0;
  std::filesystem::path path;
};

// The timestamp in a snapshot name: "snapshot-", an optional "+", one or more ASCII digits whose value
// fits 128 bits, ".json". Anything else ("….json.tmp" and "….json.tmp-<random>" included) is not a
// snapshot.
std::optional<SnapshotTime> parse_snapshot_name(std::string_view name);

// "snapshot-<ms>.json", decimal without sign or leading zeros.
std::string snapshot_file_name(SnapshotTime timestamp_ms);

// The snapshots in `folder`, newest first. Any kind of entry whose name parses counts, a folder
// included. An unreadable folder gives an empty list; unreadable entries are skipped.
std::vector<SnapshotEntry> list_snapshots(const std::filesystem::path& folder);

// The vault's snapshot folder, created owner-only with its missing parents. An absent vault or
// "default" is the default vault; other ids are 1 to 40 of "a"-"z", "0"-"9" and "-".
Result<std::filesystem::path> backup_dir(const std::filesystem::path& data_folder,
                                         const std::optional<std::string>& vault);

// Stores `json_text` (never validated) as the vault's newest snapshot and prunes. False, with nothing
// written or pruned, when the text equals the newest snapshot byte for byte. The new timestamp is
// max(now, newest + 1), so timestamps strictly increase even when the clock goes back.
Result<bool> backup_write(const std::filesystem::path& data_folder, std::string_view json_text,
                          const std::optional<std::string>& vault, const Clock& clock);

// The text of the vault's newest snapshot, or nothing when it has none. The folder is created.
Result<std::optional<std::string>> backup_latest(const std::filesystem::path& data_folder,
                                                 const std::optional<std::string>& vault);

// Empties the description of every listed note in "notes" and "paperBin" and removes its drawing from
// "canvases", in every snapshot of every vault; rewritten snapshots have their object keys in byte
// order. Stale temporary files of snapshots in those folders are deleted, since they may hold the
// bodies too. A snapshot that cannot be parsed (nested deeper than the JSON limit, or broken) while
// its text mentions a listed id fails the scrub, since a body may survive in it; a lone surrogate
// escape is read as U+FFFD and does not stop the snapshot from being scrubbed. Returns the number of
// snapshots rewritten.
Result<std::uint64_t> backup_scrub(const std::filesystem::path& data_folder, const std::vector<std::string>& note_ids);

}  // namespace cairn::backup
