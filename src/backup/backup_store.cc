#include "backup/backup_store.h"

#include <errno.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <limits>
#include <set>
#include <system_error>
#include <unordered_set>
#include <utility>

#include "backup/lone_surrogates.h"
#include "backup/messages.h"
#include "base/atomic_file.h"
#include "base/json_parse.h"
#include "base/os_error.h"
#include "base/regular_file.h"
#include "base/text.h"
#include "platform/app_folders.h"

namespace cairn::backup {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kSnapshotPrefix = "snapshot-";
constexpr std::string_view kSnapshotSuffix = ".json";
constexpr std::string_view kTempSuffix = ".tmp";
constexpr std::string_view kDefaultVault = "default";
constexpr std::size_t kMaxVaultIdChars = 40;
constexpr std::size_t kAlwaysKeptSnapshots = 30;
constexpr SnapshotTime kDayMs = 86'400'000;
constexpr SnapshotTime kMaxAgeMs = 30 * kDayMs;
constexpr SnapshotTime kMaxSnapshotTime = std::numeric_limits<SnapshotTime>::max();

bool is_valid_vault_id(std::string_view id) {
  if (id.empty() || id.size() > kMaxVaultIdChars) return false;
  return std::all_of(id.begin(), id.end(),
                     [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-'; });
}

// The wall clock in whole milliseconds; a clock before the epoch counts as the epoch itself.
SnapshotTime now_ms(const Clock& clock) {
  const std::int64_t now = clock.now_unix_ms();
  return now < 0 ? 0 : static_cast<SnapshotTime>(now);
}

// "snapshot-<ms>.json.tmp" as earlier versions named them, "snapshot-<ms>.json.tmp-<random>" as the
// atomic writer names them now.
bool is_stale_temp_name(std::string_view name) {
  const std::string temp_suffix = std::string(kSnapshotSuffix) + std::string(kTempSuffix);
  return name.starts_with(kSnapshotPrefix) &&
         (name.ends_with(temp_suffix) || name.find(temp_suffix + "-") != std::string_view::npos);
}

// Whatever a scrub rewrites must not survive elsewhere: a .tmp left by an earlier failed rename may
// still hold a body. Folders bearing such a name are not ours to remove and are left alone.
Result<void> remove_stale_temp_files(const fs::path& folder) {
  std::error_code error;
  fs::directory_iterator it(folder, error);
  if (error) return {};
  for (const fs::directory_iterator end; it != end; it.increment(error)) {
    if (error) break;
    if (!is_stale_temp_name(it->path().filename().string())) continue;
    std::error_code kind_error;
    if (it->symlink_status(kind_error).type() == fs::file_type::directory || kind_error) continue;
    if (::unlink(it->path().c_str()) != 0 && errno != ENOENT) {
      return with_cause(kScrubWriteFailedText, os_error(errno));
    }
  }
  return {};
}

// The folders of the other vaults, in the order the system lists them; links are followed and the
// names are not checked against the vault-id rule.
std::vector<fs::path> vault_folders(const fs::path& backups) {
  std::vector<fs::path> folders;
  std::error_code error;
  fs::directory_iterator it(backups / "vaults", error);
  if (error) return folders;
  for (const fs::directory_iterator end; it != end; it.increment(error)) {
    if (error) break;
    std::error_code kind_error;
    if (it->is_directory(kind_error) && !kind_error) folders.push_back(it->path());
  }
  return folders;
}

// Empties the listed notes' descriptions in one array member of the snapshot; true when any changed.
bool scrub_note_array(json& snapshot, const char* member, const std::unordered_set<std::string>& ids) {
  auto array = snapshot.find(member);
  if (array == snapshot.end() || !array->is_array()) return false;
  bool changed = false;
  for (json& note : *array) {
    if (!note.is_object()) continue;
    auto id = note.find("id");
    if (id == note.end() || !id->is_string() || !ids.contains(id->get_ref<const std::string&>())) continue;
    auto description = note.find("description");
    if (description == note.end() || !description->is_string()) continue;
    if (description->get_ref<const std::string&>().empty()) continue;
    *description = "";
    changed = true;
  }
  return changed;
}

bool scrub_canvases(json& snapshot, const std::unordered_set<std::string>& ids) {
  auto canvases = snapshot.find("canvases");
  if (canvases == snapshot.end() || !canvases->is_object()) return false;
  bool changed = false;
  for (const std::string& id : ids) changed = canvases->erase(id) > 0 || changed;
  return changed;
}

// The snapshot's value. WebKitGTK writes half of a broken emoji as a lone surrogate escape,
// which would make the whole snapshot unreadable; it is read as U+FFFD instead.
Result<json> parse_snapshot(const std::string& text) {
  if (!is_valid_utf8(text)) return Error{"the file is not valid UTF-8"};
  return parse_json(replace_lone_surrogate_escapes(text));
}

bool mentions_any(std::string_view text, const std::unordered_set<std::string>& ids) {
  return std::any_of(ids.begin(), ids.end(), [&](const std::string& id) { return text.find(id) != text.npos; });
}

// Rewrites one snapshot without the listed notes' bodies and drawings. True when it was rewritten.
// Anything at a snapshot's name that is not a readable file holds no note and is passed over. A
// snapshot that cannot be parsed (broken, or nested too deep to be handled safely) is passed over
// only when it does not even mention a listed note: otherwise a body may survive in it, and the
// scrub must not answer as if it had not.
Result<bool> scrub_snapshot(const fs::path& path, const std::unordered_set<std::string>& ids) {
  if (ids.empty()) return false;
  Result<std::string> text = read_regular_file(path);
  if (!text) return false;
  Result<json> parsed = parse_snapshot(*text);
  if (!parsed) {
    if (mentions_any(*text, ids)) return with_cause(kScrubWriteFailedText, parsed.error());
    return false;
  }
  json& snapshot = *parsed;
  if (!snapshot.is_object()) return false;
  bool changed = scrub_note_array(snapshot, "notes", ids);
  changed = scrub_note_array(snapshot, "paperBin", ids) || changed;
  changed = scrub_canvases(snapshot, ids) || changed;
  if (!changed) return false;

  // The value was parsed within the depth limit from valid UTF-8, so dumping cannot recurse too
  // deep or meet a bad string; a failure is still an error.
  std::string rewritten;
  try {
    rewritten = snapshot.dump();
  } catch (const std::exception& e) {
    return with_cause(kScrubWriteFailedText, Error{e.what()});
  }
  Result<AtomicFile> file = AtomicFile::create(path);
  if (!file) return with_cause(kScrubWriteFailedText, file.error());
  if (Result<void> written = file->write(rewritten); !written) {
    return with_cause(kScrubWriteFailedText, written.error());
  }
  if (Result<void> committed = file->commit(); !committed) {
    return with_cause(kScrubFinishFailedText, committed.error());
  }
  return true;
}

// Beyond the 30 newest, only the newest snapshot of each UTC day of the last 30 days stays.
// `candidates` is the new snapshot first, then the earlier listing, newest first.
void prune(const fs::path& folder, const std::vector<SnapshotTime>& candidates, SnapshotTime now) {
  std::set<SnapshotTime> days_kept;
  for (std::size_t position = kAlwaysKeptSnapshots; position < candidates.size(); ++position) {
    const SnapshotTime timestamp = candidates[position];
    const SnapshotTime age = timestamp > now ? 0 : now - timestamp;
    const bool keep = age < kMaxAgeMs && days_kept.insert(timestamp / kDayMs).second;
    if (keep) continue;
    // Deleted by the name a write gives it, so "snapshot-012.json" and the like are never removed;
    // a failed deletion is tried again after the next write.
    ::unlink((folder / snapshot_file_name(timestamp)).c_str());
  }
}

}  // namespace

std::optional<SnapshotTime> parse_snapshot_name(std::string_view name) {
  if (!name.starts_with(kSnapshotPrefix) || !name.ends_with(kSnapshotSuffix)) return std::nullopt;
  if (name.size() < kSnapshotPrefix.size() + kSnapshotSuffix.size()) return std::nullopt;
  std::string_view digits = name.substr(kSnapshotPrefix.size());
  digits.remove_suffix(kSnapshotSuffix.size());
  if (digits.starts_with('+')) digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  SnapshotTime value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    const unsigned digit = static_cast<unsigned>(c - '0');
    if (value > (kMaxSnapshotTime - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

std::string snapshot_file_name(SnapshotTime timestamp_ms) {
  std::string digits;
  do {
    digits.push_back(static_cast<char>('0' + static_cast<unsigned>(timestamp_ms % 10)));
    timestamp_ms /= 10;
  } while (timestamp_ms != 0);
  std::reverse(digits.begin(), digits.end());
  return std::string(kSnapshotPrefix) + digits + std::string(kSnapshotSuffix);
}

std::vector<SnapshotEntry> list_snapshots(const fs::path& folder) {
  std::vector<SnapshotEntry> entries;
  std::error_code error;
  fs::directory_iterator it(folder, error);
  if (error) return entries;
  for (const fs::directory_iterator end; it != end; it.increment(error)) {
    if (error) break;
    if (auto timestamp = parse_snapshot_name(it->path().filename().string())) {
      entries.push_back(SnapshotEntry{*timestamp, it->path()});
    }
  }
  // Names tie only through leading zeros or "+"; the name then decides, so the order never depends
  // on how the system lists the folder.
  std::sort(entries.begin(), entries.end(), [](const SnapshotEntry& a, const SnapshotEntry& b) {
    if (a.timestamp_ms != b.timestamp_ms) return a.timestamp_ms > b.timestamp_ms;
    return a.path < b.path;
  });
  return entries;
}

Result<fs::path> backup_dir(const fs::path& data_folder, const std::optional<std::string>& vault) {
  fs::path folder = data_folder / "backups";
  if (vault.has_value() && *vault != kDefaultVault) {
    if (!is_valid_vault_id(*vault)) return Error{std::string(kInvalidVaultText)};
    folder /= "vaults";
    folder /= *vault;
  }
  if (Result<void> created = platform::create_owner_only_folder(folder, platform::FolderErrorText::kReasonOnly);
      !created) {
    return with_cause(kBackupFolderFailedText, created.error());
  }
  return folder;
}

Result<bool> backup_write(const fs::path& data_folder, std::string_view json_text,
                          const std::optional<std::string>& vault, const Clock& clock) {
  if (json_text.size() < 2) return Error{std::string(kEmptyBackupText)};
  Result<fs::path> folder = backup_dir(data_folder, vault);
  if (!folder) return folder.error();
  const std::vector<SnapshotEntry> earlier = list_snapshots(*folder);

  SnapshotTime timestamp = now_ms(clock);
  if (!earlier.empty()) {
    const SnapshotEntry& newest = earlier.front();
    Result<std::string> newest_text = read_utf8_regular_file(newest.path);
    if (newest_text && *newest_text == json_text) return false;
    // A planted maximum-value name has no successor; the clock then decides alone.
    if (newest.timestamp_ms != kMaxSnapshotTime) timestamp = std::max(timestamp, newest.timestamp_ms + 1);
  }

  Result<AtomicFile> file = AtomicFile::create(*folder / snapshot_file_name(timestamp));
  if (!file) return with_cause(kBackupWriteFailedText, file.error());
  if (Result<void> written = file->write(json_text); !written) {
    return with_cause(kBackupWriteFailedText, written.error());
  }
  if (Result<void> committed = file->commit(); !committed) {
    return with_cause(kBackupFinishFailedText, committed.error());
  }

  std::vector<SnapshotTime> candidates;
  candidates.reserve(earlier.size() + 1);
  candidates.push_back(timestamp);
  for (const SnapshotEntry& entry : earlier) candidates.push_back(entry.timestamp_ms);
  prune(*folder, candidates, now_ms(clock));
  return true;
}

Result<std::optional<std::string>> backup_latest(const fs::path& data_folder, const std::optional<std::string>& vault) {
  Result<fs::path> folder = backup_dir(data_folder, vault);
  if (!folder) return folder.error();
  const std::vector<SnapshotEntry> snapshots = list_snapshots(*folder);
  if (snapshots.empty()) return std::optional<std::string>();
  Result<std::string> text = read_utf8_regular_file(snapshots.front().path);
  if (!text) return with_cause(kBackupReadFailedText, text.error());
  return std::optional<std::string>(std::move(text).value());
}

Result<std::uint64_t> backup_scrub(const fs::path& data_folder, const std::vector<std::string>& note_ids) {
  const std::unordered_set<std::string> ids(note_ids.begin(), note_ids.end());
  Result<fs::path> base = backup_dir(data_folder, std::nullopt);
  if (!base) return base.error();
  std::vector<fs::path> folders{*base};
  for (fs::path& folder : vault_folders(*base)) folders.push_back(std::move(folder));

  std::uint64_t rewritten = 0;
  for (const fs::path& folder : folders) {
    if (Result<void> removed = remove_stale_temp_files(folder); !removed) return removed.error();
    for (const SnapshotEntry& entry : list_snapshots(folder)) {
      Result<bool> scrubbed = scrub_snapshot(entry.path, ids);
      if (!scrubbed) return scrubbed.error();
      if (*scrubbed) ++rewritten;
    }
  }
  return rewritten;
}

}  // namespace cairn::backup
