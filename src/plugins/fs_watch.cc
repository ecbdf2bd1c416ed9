/*
 * Keeps one Watch for each accepted request and turns the signals of its GIO monitors into events
 * for the request's sink. A recursive request gets a monitor per folder, since a monitor on a
 * folder covers only its direct entries. A change enters at on_changed, which picks the kind,
 * collects the paths and calls report; that sends them at once or gathers them until on_delay_over
 * sends the batch. Monitors and timer hold the bare address of the Watch, so it must not move
 * while they live, and its destructor cuts both off.
 */
#include "plugins/fs_watch.h"

#include <algorithm>
#include <set>
#include <system_error>
#include <utility>

#include "platform/glib_owner.h"

namespace cairn::plugins {

struct FsWatches::Watch {
  std::uint32_t id = 0;
  Request request;
  std::vector<platform::GObjectPtr<GFileMonitor>> monitors;
  std::set<std::string> folders;      // the folders watched below the paths
  std::vector<std::string> gathered;  // changed paths waiting for the delay, each once
  guint delay_source = 0;

  ~Watch() {
    // A timer left running would call on_delay_over with a dead Watch. Changes still gathered are
    // dropped unsent.
    if (delay_source != 0) g_source_remove(delay_source);
    for (const auto& monitor : monitors) {
      g_signal_handlers_disconnect_by_data(monitor.get(), this);
      g_file_monitor_cancel(monitor.get());
    }
  }

  Result<void> monitor(const std::filesystem::path& path) {
    const platform::GObjectPtr<GFile> file(g_file_new_for_path(path.c_str()));
    GError* raw_error = nullptr;
    // WATCH_MOVES makes GIO report moves as renamed, moved in or moved out, the events on_changed
    // sends as "rename", instead of as deletions and creations.
    platform::GObjectPtr<GFileMonitor> monitor(
        g_file_monitor(file.get(), G_FILE_MONITOR_WATCH_MOVES, nullptr, &raw_error));
    const platform::GErrorPtr error(raw_error);
    if (monitor == nullptr) {
      return Error{"could not watch " + path.string() + ": " + (error != nullptr ? error->message : "unknown error")};
    }
    g_signal_connect(monitor.get(), "changed", G_CALLBACK(FsWatches::on_changed), this);
    monitors.push_back(std::move(monitor));
    return {};
  }

  // The folder and every folder below it (links are not followed into).
  Result<void> monitor_tree(const std::filesystem::path& folder) {
    // The whole tree is listed before anything is watched, so a tree that is refused or cannot be
    // read leaves no new monitors behind.
    std::vector<std::filesystem::path> found{folder};
    std::error_code error;
    for (std::filesystem::recursive_directory_iterator it(folder, error), end; !error && it != end;
         it.increment(error)) {
      // is_directory also holds for a link to a folder, hence the second test.
      if (it->is_directory(error) && !it->is_symlink(error)) found.push_back(it->path());
      // Folders watched earlier count too: with 1000 in the set, the walk is refused when its list
      // reaches 25, the starting folder included.
      if (found.size() + folders.size() > kMaxWatchedFolders) {
        return Error{"could not watch " + folder.string() + ": it holds more than " +
                     std::to_string(kMaxWatchedFolders) + " folders"};
      }
    }
    if (error) return Error{"could not watch " + folder.string() + ": " + error.message()};
    for (const auto& path : found) {
      // Overlapping paths such as "/d" and "/d/sub" reach the same folder twice; a second monitor
      // on it would report each change twice.
      if (!folders.insert(path.string()).second) continue;
      if (auto watched = monitor(path); !watched.has_value()) return watched;
    }
    return {};
  }

  void report(std::string_view kind, std::vector<std::string> paths) {
    if (request.delay_ms == 0) {
      request.events(kFsWatchEvent, ordered_json{{"id", id}, {"kind", kind}, {"paths", paths}});
      return;
    }
    for (std::string& path : paths) {
      if (std::find(gathered.begin(), gathered.end(), path) == gathered.end()) gathered.push_back(std::move(path));
    }
    // The first change starts the timer and later ones do not push it back: with a delay of 200
    // ms, changes at 0 and 150 ms go out together at about 200.
    if (delay_source == 0) delay_source = g_timeout_add(request.delay_ms, FsWatches::on_delay_over, this);
  }
};

// Both are defaulted here because destroying the map's unique_ptrs needs the complete Watch, which
// the header only declares.
FsWatches::FsWatches() = default;
FsWatches::~FsWatches() = default;

Result<std::uint32_t> FsWatches::add(Request request) {
  auto watch = std::make_unique<Watch>();
  watch->id = next_id_;
  watch->request = std::move(request);
  for (const auto& path : watch->request.paths) {
    std::error_code error;
    // A path that cannot be examined counts as no folder and gets a single monitor.
    const bool folder = std::filesystem::is_directory(path, error);
    auto watched = watch->request.recursive && folder ? watch->monitor_tree(path) : watch->monitor(path);
    // Dropping the half-built Watch cancels the monitors it already has, and its id stays free for
    // the next add.
    if (!watched.has_value()) return watched.error();
  }
  const std::uint32_t id = next_id_++;
  watches_.emplace(id, std::move(watch));
  return id;
}

Result<void> FsWatches::remove(std::uint32_t id) {
  if (watches_.erase(id) == 0) return Error{"no watch " + std::to_string(id)};
  return {};
}

void FsWatches::on_changed(GFileMonitor*, GFile* file, GFile* other, GFileMonitorEvent event, gpointer data) {
  auto* watch = static_cast<Watch*>(data);
  std::string_view kind;
  switch (event) {
    case G_FILE_MONITOR_EVENT_CREATED:
      kind = "create";
      break;
    case G_FILE_MONITOR_EVENT_CHANGED:
    case G_FILE_MONITOR_EVENT_ATTRIBUTE_CHANGED:
      kind = "modify";
      break;
    case G_FILE_MONITOR_EVENT_DELETED:
      kind = "remove";
      break;
    case G_FILE_MONITOR_EVENT_RENAMED:
    case G_FILE_MONITOR_EVENT_MOVED_IN:
    case G_FILE_MONITOR_EVENT_MOVED_OUT:
      kind = "rename";
      break;
    default:
      return;  // hints and unmounts say nothing of a file
  }
  std::vector<std::string> paths;
  // For a rename, file is the old name and other the new one, so the event lists them in that
  // order. For most changes other is null.
  for (GFile* changed : {file, other}) {
    if (changed == nullptr) continue;
    if (const platform::GCharsPtr path(g_file_get_path(changed)); path != nullptr) paths.emplace_back(path.get());
  }
  if (paths.empty()) return;
  // A folder made inside a recursive watch is watched from now on.
  const bool new_folder = event == G_FILE_MONITOR_EVENT_CREATED || event == G_FILE_MONITOR_EVENT_MOVED_IN;
  if (watch->request.recursive && new_folder) {
    // A link to a folder is not a directory under NOFOLLOW, in line with monitor_tree.
    if (g_file_query_file_type(file, G_FILE_QUERY_INFO_NOFOLLOW_SYMLINKS, nullptr) == G_FILE_TYPE_DIRECTORY) {
      if (const platform::GCharsPtr folder(g_file_get_path(file)); folder != nullptr) {
        (void)watch->monitor_tree(folder.get());
      }
    }
  }
  watch->report(kind, std::move(paths));
}

gboolean FsWatches::on_delay_over(gpointer data) {
  auto* watch = static_cast<Watch*>(data);
  // Returning G_SOURCE_REMOVE ends this source, so its id is cleared first: the destructor must
  // not remove it again, and the next change must start a new timer.
  watch->delay_source = 0;
  std::vector<std::string> paths = std::move(watch->gathered);
  // A moved-from vector has no promised content, so it is emptied before new changes are gathered.
  watch->gathered.clear();
  watch->request.events(kFsWatchEvent, ordered_json{{"id", watch->id}, {"kind", "any"}, {"paths", paths}});
  return G_SOURCE_REMOVE;
}

}  // namespace cairn::plugins
