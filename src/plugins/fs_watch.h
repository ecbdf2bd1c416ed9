#pragma once

// The file-system plugin's watches: GTK's file monitors on the main loop. Each change is sent
// to the page as the event "fs-watch" with the payload {id, kind, paths}, kind being "create",
// "modify", "remove" or "rename"; a watch with a delay gathers the changes of that many milliseconds
// into one event of kind "any" with each changed path once. Main thread only.

#include <gio/gio.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/result.h"
#include "host/app_handle.h"

namespace cairn::plugins {

inline constexpr std::string_view kFsWatchEvent = "fs-watch";

// A recursive watch of a larger tree is refused rather than left half-watched.
inline constexpr std::size_t kMaxWatchedFolders = 1024;

class FsWatches {
 public:
  FsWatches();
  FsWatches(const FsWatches&) = delete;
  FsWatches& operator=(const FsWatches&) = delete;
  ~FsWatches();

  struct Request {
    std::vector<std::filesystem::path> paths;  // real paths, already checked against the scope
    bool recursive = false;                    // also the folders below, and those made later
    std::uint32_t delay_ms = 0;                // 0: every change at once
    host::EventSink events;
  };
  // The new watch's id.
  Result<std::uint32_t> add(Request request);
  // Unknown ids fail with "no watch {id}".
  Result<void> remove(std::uint32_t id);

 private:
  struct Watch;
  static void on_changed(GFileMonitor* monitor, GFile* file, GFile* other, GFileMonitorEvent event, gpointer data);
  static gboolean on_delay_over(gpointer data);

  std::map<std::uint32_t, std::unique_ptr<Watch>> watches_;
  std::uint32_t next_id_ = 1;
};

}  // namespace cairn::plugins
