/*
 * Runs a body on its own thread and lets the owner wait for its end with a time limit, which
 * std::thread::join cannot do. Thread and owner share one Ending: the thread sets its flag under
 * the mutex and signals, and join() waits for that flag before it joins the thread itself.
 */
#include "base/worker_thread.h"

#include <system_error>

#include "base/thread_name.h"

namespace cairn {

Result<WorkerThread> WorkerThread::start(std::string_view name, std::function<void()> body) {
  auto ending = std::make_shared<Ending>();
  try {
    std::thread thread([body = std::move(body), ending]() mutable {
      body();
      // The body's captures go before the end is announced, so that nothing of it outlives join().
      body = nullptr;
      std::lock_guard lock(ending->mutex);
      ending->ended = true;
      ending->ended_signal.notify_all();
    });
    name_thread(thread.native_handle(), name);
    return WorkerThread(std::move(thread), std::move(ending));
  } catch (const std::system_error& error) {
    return Error{error.code().message()};
  }
}

WorkerThread::~WorkerThread() {
  // A moved-from object has neither ending_ nor join_mutex_, so join() would dereference null.
  if (ending_ != nullptr) join();
}

bool WorkerThread::join(std::optional<std::chrono::milliseconds> limit) {
  std::lock_guard joining(*join_mutex_);
  if (!thread_.joinable()) return true;
  {
    std::unique_lock lock(ending_->mutex);
    const auto ended = [this] { return ending_->ended; };
    if (limit.has_value()) {
      if (!ending_->ended_signal.wait_for(lock, *limit, ended)) return false;
    } else {
      ending_->ended_signal.wait(lock, ended);
    }
  }
  thread_.join();
  return true;
}

}  // namespace cairn
