#pragma once

// WorkerThread: the owner of one long-lived, named thread (the semantic worker, the document
// worker). The process stops each such thread and joins it before its exit handlers and static
// destructors run, so a thread never touches an object that is already gone.
//
// The thread is told to stop by its owner's own means (closing its channel); join() then waits for
// it. Any thread but the worker itself may call join(); the destructor joins as well.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>

#include "base/result.h"

namespace cairn {

class WorkerThread {
 public:
  // Starts `body` on a thread named `name` (base/thread_name.h). Fails with the system's text when the
  // thread cannot be made.
  static Result<WorkerThread> start(std::string_view name, std::function<void()> body);

  WorkerThread(WorkerThread&&) noexcept = default;
  WorkerThread& operator=(WorkerThread&&) = delete;
  WorkerThread(const WorkerThread&) = delete;
  WorkerThread& operator=(const WorkerThread&) = delete;
  // Joins, however long the body still takes.
  ~WorkerThread();

  // Waits until the body has returned, at most `limit` when one is given, and joins the thread.
  // False when the limit passed first: the thread is then left running, and only a process that
  // ends without running its exit handlers may go on to end.
  bool join(std::optional<std::chrono::milliseconds> limit = std::nullopt);

 private:
  struct Ending {
    std::mutex mutex;
    std::condition_variable ended_signal;
    bool ended = false;  // guarded by mutex
  };

  WorkerThread(std::thread thread, std::shared_ptr<Ending> ending)
      : thread_(std::move(thread)), ending_(std::move(ending)) {}

  std::thread thread_;
  std::shared_ptr<Ending> ending_;
  std::unique_ptr<std::mutex> join_mutex_ = std::make_unique<std::mutex>();  // one joiner at a time
};

}  // namespace cairn
