/*
 * Moves the runtime, folders and event sink into the block that handle copies share, beside an
 * empty state registry.
 */
#include "host/app_handle.h"

#include <utility>

namespace cairn::host {

AppHandle::AppHandle(std::shared_ptr<Runtime> runtime, platform::AppFolders folders, EventSink events)
    : shared_(std::make_shared<Shared>()) {
  shared_->runtime = std::move(runtime);
  shared_->folders = std::move(folders);
  shared_->events = std::move(events);
}

}  // namespace cairn::host
