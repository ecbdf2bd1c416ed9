#pragma once

// Drawing files: the current content of each drawing note and its saved versions, kept in native
// files under the application data folder instead of the page's own storage.
//
//   <data>/<store>/<id>.json                       the current drawing text
//   <data>/<store>/versions/<id>/<ms>.json         one saved version, <ms> = save time in ms
//
// The store is "drawings" (packaged interface) or "drawings-dev" (interface on a development
// server). The drawing text is opaque: stored and returned byte for byte, never parsed. Every file
// is written to a temporary file of its own ("<name>.tmp-<random>", created exclusively, never
// through a link), synced and renamed over the name, so a reader sees the old or the new text, never
// half of one; a temporary file left by a failed rename stays and listings skip it. Only regular
// files are read back: anything else at a drawing's or version's name is refused at once.
//
// No state is held between calls and no lock is taken; any thread may call. Writes of one drawing
// at once each go through their own temporary file, and the rename makes one of them whole the
// current text. Versions saved at once each claim a name of their own with a rename that never
// replaces anything, so every one is kept until the count rule removes it. Messages are Danish only,
// followed by the system's reason where there is one.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "base/json_read.h"
#include "base/result.h"

namespace cairn::drawings {

// The event that tells every window a drawing was written or deleted; its payload is
// {"noteId": id, "json": new text or null after a delete, "from": the caller's window label}.
inline constexpr std::string_view kCanvasFileSavedEvent = "canvas-file-saved";

// Largest drawing or version text that is stored: 64 MiB.
inline constexpr std::uint64_t kMaxDrawingBytes = 64ull * 1024 * 1024;

// Versions kept per drawing after each version save; older ones are removed.
inline constexpr std::size_t kKeptDrawingVersions = 30;

// Receives the payload of kCanvasFileSavedEvent, to be delivered to every window. An exception it
// throws is ignored: the file work has already been done.
using CanvasEventSink = std::function<void(const ordered_json& payload)>;

// One saved version: its time in ms since the epoch, taken from the file name, and its size in bytes.
struct CanvasVersionEntry {
  std::uint64_t at = 0;
  std::uint64_t size = 0;

  bool operator==(const CanvasVersionEntry&) const = default;
};

// {"at": ..., "size": ...} in that order.
ordered_json serialize_canvas_version_entry(const CanvasVersionEntry& entry);
ordered_json serialize_canvas_versions(const std::vector<CanvasVersionEntry>& entries);

// 1 to 128 bytes, each an ASCII letter, an ASCII digit, "_" or "-".
bool is_valid_drawing_id(std::string_view id);

// Every function takes the application data folder as the platform resolved it; a failed
// resolution gives "Kunne ikke finde appens mappe: <reason>". Folders are created owner-only on
// first use.

// Drawing id -> text for every drawing file that reads as UTF-8; unreadable files are skipped.
// Member order carries no meaning.
Result<ordered_json> canvas_files_read_all(const Result<std::filesystem::path>& app_data, std::string_view store);

// Replaces the drawing's current text, then sends the event with the new text.
Result<void> canvas_file_write(const Result<std::filesystem::path>& app_data, std::string_view store,
                               std::string_view note_id, std::string_view text, std::string_view from,
                               const CanvasEventSink& emit);

// Removes the drawing's current file and all its versions, then sends the event with json null,
// also when neither existed. A failed removal sends nothing.
Result<void> canvas_file_delete(const Result<std::filesystem::path>& app_data, std::string_view store,
                                std::string_view note_id, std::string_view from, const CanvasEventSink& emit);

// Saves `text` as the version at clock's now (0 before the epoch), or at the next free millisecond
// when that one's name is taken (by a version saved at the same moment or by anything else, which
// stays), then keeps only the newest kKeptDrawingVersions versions. Sends no event.
Result<void> canvas_version_save(const Result<std::filesystem::path>& app_data, std::string_view store,
                                 std::string_view note_id, std::string_view text, const Clock& clock);

// The drawing's versions, newest first; creates an empty version folder when there is none.
Result<std::vector<CanvasVersionEntry>> canvas_versions_list(const Result<std::filesystem::path>& app_data,
                                                             std::string_view store, std::string_view note_id);

// The text of the version saved at `at`.
Result<std::string> canvas_version_read(const Result<std::filesystem::path>& app_data, std::string_view store,
                                        std::string_view note_id, std::uint64_t at);

}  // namespace cairn::drawings
