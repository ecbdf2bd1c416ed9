#pragma once

// The application handle: what every service may reach of the running application — its managed
// state, the async runtime, its folders and the event channel to the page. Cheap to copy; all copies
// share one application. Any thread.

#include <filesystem>
#include <functional>
#include <memory>
#include <string_view>

#include "base/json_read.h"
#include "base/result.h"
#include "base/runtime.h"
#include "host/managed_state.h"
#include "platform/app_folders.h"

namespace cairn::host {

// Delivers one event to the page (the window) or to standard output (the headless host).
using EventSink = std::function<void(std::string_view event, const ordered_json& payload)>;

class AppHandle {
 public:
  AppHandle(std::shared_ptr<Runtime> runtime, platform::AppFolders folders, EventSink events);

  StateRegistry& states() const { return shared_->states; }
  Runtime& runtime() const { return *shared_->runtime; }
  Result<std::filesystem::path> data_folder() const { return shared_->folders.data; }
  Result<std::filesystem::path> config_folder() const { return shared_->folders.config; }
  void emit(std::string_view event, const ordered_json& payload) const { shared_->events(event, payload); }

 private:
  struct Shared {
    std::shared_ptr<Runtime> runtime;
    platform::AppFolders folders;
    EventSink events;
    StateRegistry states;
  };
  std::shared_ptr<Shared> shared_;
};

}  // namespace cairn::host
