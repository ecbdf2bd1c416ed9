#pragma once

// The semantic worker's published state, shared between the worker (the only writer) and the status
// read of any thread, which copies it under the lock. Readers on their own connections that meet a
// damaged index file report it here, and the worker is asked to check and repair the file.

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

namespace cairn::semantic {

struct WorkerState {
  std::string state = "idle";        // "idle", "loading", "ready" or "error"
  std::optional<std::string> error;  // the last model-load failure, or why the index is unavailable
  bool index_available = true;       // false while the worker has no usable database
};

class WorkerStatus {
 public:
  void set(std::string state, std::optional<std::string> error) {
    std::lock_guard lock(mutex_);
    state_.state = std::move(state);
    state_.error = std::move(error);
    state_.index_available = true;
  }

  // The index cannot be used for `why` (already in the message language); the state reads "error".
  void set_unavailable(std::string why) {
    std::lock_guard lock(mutex_);
    state_.state = "error";
    state_.error = std::move(why);
    state_.index_available = false;
  }

  WorkerState get() const {
    std::lock_guard lock(mutex_);
    return state_;
  }

  // Set once by the worker's start: how a reader's report reaches the worker.
  void set_corruption_hook(std::function<void()> hook) {
    std::lock_guard lock(mutex_);
    corruption_hook_ = std::move(hook);
  }

  // A reader met a corrupt index file; the worker checks it and rebuilds it when it is damaged.
  void report_corruption() const {
    std::function<void()> hook;
    {
      std::lock_guard lock(mutex_);
      hook = corruption_hook_;
    }
    if (hook) hook();
  }

 private:
  mutable std::mutex mutex_;
  WorkerState state_;                      // guarded by mutex_
  std::function<void()> corruption_hook_;  // guarded by mutex_
};

}  // namespace cairn::semantic
