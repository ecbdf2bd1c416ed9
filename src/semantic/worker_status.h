#pragma once

// The semantic worker's published state, shared between the worker (the only writer) and the status
// read of any thread, which copies it under the lock.

#include <mutex>
#include <optional>
#include <string>

namespace cairn::semantic {

struct WorkerState {
  std::string state = "idle";        // "idle", "loading", "ready" or "error"
  std::optional<std::string> error;  // the last model-load failure while the state is "error"
};

class WorkerStatus {
 public:
  void set(std::string state, std::optional<std::string> error) {
    std::lock_guard lock(mutex_);
    state_.state = std::move(state);
    state_.error = std::move(error);
  }

  WorkerState get() const {
    std::lock_guard lock(mutex_);
    return state_;
  }

 private:
  mutable std::mutex mutex_;
  WorkerState state_;  // guarded by mutex_
};

}  // namespace cairn::semantic
