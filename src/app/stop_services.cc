/*
 * Shuts down the index, then the document worker, skipping a service that start-up had not yet
 * registered.
 */
#include "app/stop_services.h"

#include "base/log.h"
#include "documents/docling_worker.h"

namespace cairn::app {

bool stop_services(const host::AppHandle& app, semantic::QueuedChanges queued,
                   std::optional<std::chrono::milliseconds> limit) {
  bool ended = true;
  if (const auto semantic = app.states().get<semantic::SemanticHandle>(); semantic != nullptr) {
    if (!semantic->shut_down(queued, limit)) {
      log_line(kShellLog, "the semantic index did not end in time; what it had not written waits in its intake");
      ended = false;
    }
  }
  if (const auto docling = app.states().get<documents::DoclingWorker>(); docling != nullptr) {
    // The shutdown stands on the left of && so that it runs even when the index has already missed
    // its limit.
    ended = docling->shut_down(limit) && ended;
  }
  return ended;
}

}  // namespace cairn::app
