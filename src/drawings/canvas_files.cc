#include "drawings/canvas_files.h"

#include <errno.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <limits>
#include <optional>
#include <system_error>
#include <utility>

#include "base/atomic_file.h"
#include "base/os_error.h"
#include "base/regular_file.h"
#include "drawings/messages.h"
#include "platform/app_folders.h"

namespace cairn::drawings {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kMaxDrawingIdBytes = 128;
constexpr std::string_view kVersionsFolder = "versions";

Error error_text(std::string_view text) { return Error{std::string(text)}; }

bool is_json_extension(const fs::path& path) { return path.extension() == ".json"; }

Result<void> check_size(std::string_view text) {
  if (text.size() > kMaxDrawingBytes) return error_text(kDrawingTooLargeText);
  return {};
}

Result<void> check_id(std::string_view id) {
  if (!is_valid_drawing_id(id)) return error_text(kInvalidDrawingIdText);
  return {};
}

Result<fs::path> drawings_dir(const Result<fs::path>& app_data, std::string_view store) {
  if (store != "drawings" && store != "drawings-dev") return error_text(kUnknownDrawingStoreText);
  if (!app_data) return with_cause(kDrawingAppFolderFailedText, app_data.error());
  fs::path folder = *app_data / store;
  if (Result<void> made = platform::create_owner_only_folder(folder, platform::FolderErrorText::kReasonOnly); !made) {
    return with_cause(kDrawingFolderFailedText, made.error());
  }
  return folder;
}

// The id is checked before the store so that a bad id is reported whatever the store.
Result<fs::path> versions_dir(const Result<fs::path>& app_data, std::string_view store, std::string_view id) {
  if (Result<void> valid = check_id(id); !valid) return valid.error();
  Result<fs::path> drawings = drawings_dir(app_data, store);
  if (!drawings) return drawings;
  fs::path folder = *drawings / kVersionsFolder / id;
  if (Result<void> made = platform::create_owner_only_folder(folder, platform::FolderErrorText::kReasonOnly); !made) {
    return with_cause(kVersionFolderFailedText, made.error());
  }
  return folder;
}

// "<at>.json", the name a version saved at `at` is given.
fs::path version_file(const fs::path& folder, std::uint64_t at) { return folder / (std::to_string(at) + ".json"); }

// Decimal u64 with an optional leading "+"; anything else (empty, sign alone, overflow) is not.
bool parse_version_ms(std::string_view stem, std::uint64_t& at) {
  if (!stem.empty() && stem.front() == '+') stem.remove_prefix(1);
  if (stem.empty()) return false;
  const char* end = stem.data() + stem.size();
  auto [ptr, ec] = std::from_chars(stem.data(), end, at);
  return ec == std::errc() && ptr == end;
}

struct ListedVersion {
  fs::path path;
  std::uint64_t at = 0;
  std::uint64_t size = 0;
};

// The version files of one folder, newest first. A folder that cannot be read lists as empty;
// entries that cannot be examined are skipped.
std::vector<ListedVersion> list_versions(const fs::path& folder) {
  std::vector<ListedVersion> versions;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    const fs::path& path = it->path();
    std::uint64_t at = 0;
    if (!is_json_extension(path) || !parse_version_ms(path.stem().native(), at)) continue;
    struct stat info {};
    if (lstat(path.c_str(), &info) != 0) continue;
    versions.push_back(ListedVersion{path, at, static_cast<std::uint64_t>(info.st_size)});
  }
  std::stable_sort(versions.begin(), versions.end(),
                   [](const ListedVersion& a, const ListedVersion& b) { return a.at > b.at; });
  return versions;
}

void send_event(const CanvasEventSink& emit, std::string_view note_id, json text, std::string_view from) {
  if (!emit) return;
  ordered_json payload = ordered_json::object();
  payload["noteId"] = std::string(note_id);
  payload["json"] = std::move(text);
  payload["from"] = std::string(from);
  // Delivery is best effort: the file work is done and a window that missed the event reloads anyway.
  try {
    emit(payload);
  } catch (...) {
  }
}

}  // namespace

ordered_json serialize_canvas_version_entry(const CanvasVersionEntry& entry) {
  ordered_json out = ordered_json::object();
  out["at"] = entry.at;
  out["size"] = entry.size;
  return out;
}

ordered_json serialize_canvas_versions(const std::vector<CanvasVersionEntry>& entries) {
  ordered_json out = ordered_json::array();
  for (const CanvasVersionEntry& entry : entries) out.push_back(serialize_canvas_version_entry(entry));
  return out;
}

bool is_valid_drawing_id(std::string_view id) {
  if (id.empty() || id.size() > kMaxDrawingIdBytes) return false;
  return std::all_of(id.begin(), id.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
  });
}

Result<ordered_json> canvas_files_read_all(const Result<fs::path>& app_data, std::string_view store) {
  Result<fs::path> folder = drawings_dir(app_data, store);
  if (!folder) return folder.error();
  std::error_code ec;
  fs::directory_iterator it(*folder, ec);
  if (ec) return with_cause(kDrawingFolderReadFailedText, os_error(ec.value()));
  ordered_json drawings = ordered_json::object();
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    const fs::path& path = it->path();
    // Skips "<id>.json.tmp-<random>", "notes.JSON", names with a dot in the stem and the versions folder.
    if (!is_json_extension(path)) continue;
    std::string id = path.stem().string();
    if (!is_valid_drawing_id(id)) continue;
    Result<std::string> text = read_utf8_regular_file(path);
    if (!text) continue;
    drawings[id] = std::move(*text);
  }
  return drawings;
}

Result<void> canvas_file_write(const Result<fs::path>& app_data, std::string_view store, std::string_view note_id,
                               std::string_view text, std::string_view from, const CanvasEventSink& emit) {
  if (Result<void> valid = check_id(note_id); !valid) return valid;
  if (Result<void> small = check_size(text); !small) return small;
  Result<fs::path> folder = drawings_dir(app_data, store);
  if (!folder) return folder.error();
  fs::path file = *folder / (std::string(note_id) + ".json");
  if (Result<void> written = write_file_atomically(file, text); !written) {
    return with_cause(kDrawingSaveFailedText, written.error());
  }
  send_event(emit, note_id, json(std::string(text)), from);
  return {};
}

Result<void> canvas_file_delete(const Result<fs::path>& app_data, std::string_view store, std::string_view note_id,
                                std::string_view from, const CanvasEventSink& emit) {
  if (Result<void> valid = check_id(note_id); !valid) return valid;
  Result<fs::path> folder = drawings_dir(app_data, store);
  if (!folder) return folder.error();

  fs::path file = *folder / (std::string(note_id) + ".json");
  struct stat info {};
  // unlink, not remove: a folder squatting on the drawing's name is not the drawing and stays.
  if (lstat(file.c_str(), &info) == 0 && unlink(file.c_str()) != 0) {
    return with_cause(kDrawingDeleteFailedText, os_error(errno));
  }

  fs::path versions = *folder / kVersionsFolder / note_id;
  std::error_code ec;
  if (fs::exists(versions, ec)) {
    fs::remove_all(versions, ec);
    if (ec) return with_cause(kDrawingVersionsDeleteFailedText, os_error(ec.value()));
  }

  send_event(emit, note_id, json(nullptr), from);
  return {};
}

Result<void> canvas_version_save(const Result<fs::path>& app_data, std::string_view store, std::string_view note_id,
                                 std::string_view text, const Clock& clock) {
  // The size is checked before the id, unlike a drawing write.
  if (Result<void> small = check_size(text); !small) return small;
  Result<fs::path> folder = versions_dir(app_data, store, note_id);
  if (!folder) return folder.error();

  const std::int64_t now_ms = clock.now_unix_ms();
  std::uint64_t at = now_ms < 0 ? 0 : static_cast<std::uint64_t>(now_ms);
  // Versions saved in one millisecond (the page may send several at once) each keep a file of their
  // own: a taken name passes the version on to the next free millisecond, so names keep their form
  // and versions their order.
  const AtomicFile::NextName next_free = [&folder = *folder, &at]() -> std::optional<fs::path> {
    if (at == std::numeric_limits<std::uint64_t>::max()) return std::nullopt;
    return version_file(folder, ++at);
  };
  if (Result<fs::path> written = write_new_file_atomically(version_file(*folder, at), text, next_free); !written) {
    return with_cause(kVersionSaveFailedText, written.error());
  }

  std::vector<ListedVersion> versions = list_versions(*folder);
  for (std::size_t i = kKeptDrawingVersions; i < versions.size(); ++i) {
    // An old version that cannot be removed only costs space; the save itself succeeded.
    unlink(versions[i].path.c_str());
  }
  return {};
}

Result<std::vector<CanvasVersionEntry>> canvas_versions_list(const Result<fs::path>& app_data, std::string_view store,
                                                             std::string_view note_id) {
  Result<fs::path> folder = versions_dir(app_data, store, note_id);
  if (!folder) return folder.error();
  std::vector<CanvasVersionEntry> entries;
  for (const ListedVersion& version : list_versions(*folder)) {
    entries.push_back(CanvasVersionEntry{.at = version.at, .size = version.size});
  }
  return entries;
}

Result<std::string> canvas_version_read(const Result<fs::path>& app_data, std::string_view store,
                                        std::string_view note_id, std::uint64_t at) {
  Result<fs::path> folder = versions_dir(app_data, store, note_id);
  if (!folder) return folder.error();
  Result<std::string> text = read_utf8_regular_file(version_file(*folder, at));
  if (!text) return with_cause(kVersionReadFailedText, text.error());
  return text;
}

}  // namespace cairn::drawings
