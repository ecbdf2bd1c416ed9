#include "base/runtime.h"

#include <algorithm>
#include <exception>
#include <string>
#include <system_error>

#include "base/log.h"
#include "base/thread_name.h"

namespace cairn {
namespace {

void run_task(const Runtime::Task& task) noexcept {
  try {
    task();
  } catch (const std::exception& e) {
    log_line(kShellLog, std::string("background task failed: ") + e.what());
  } catch (...) {
    log_line(kShellLog, "background task failed: unknown exception");
  }
}

void log_thread_start_failure(const char* pool, const std::system_error& e) {
  log_line(kShellLog, std::string("could not start ") + pool + " thread: " + e.what());
}

}  // namespace

std::size_t default_async_threads() { return std::max<std::size_t>(2, std::thread::hardware_concurrency()); }

Runtime::Runtime(RuntimeOptions options) : options_(options) {
  std::size_t count = std::max<std::size_t>(1, options_.async_threads);
  async_threads_.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    try {
      name_thread(async_threads_.emplace_back([this] { run_async_worker(); }).native_handle(), "cairn-async");
    } catch (const std::system_error& e) {
      // Go on with the threads we have; with none, spawn() hands tasks to the blocking pool.
      log_thread_start_failure("an async", e);
      break;
    }
  }
}

Runtime::~Runtime() {
  // The async pool drains first: its tasks commonly hand work to the blocking pool, which still
  // takes it until the async threads are gone.
  {
    std::lock_guard lock(async_.mutex);
    async_.stopping = true;
  }
  async_.ready.notify_all();
  for (std::thread& thread : async_threads_) thread.join();

  std::list<std::thread> ended;
  std::deque<Task> stranded;
  {
    std::unique_lock lock(blocking_.mutex);
    blocking_.stopping = true;
    blocking_.ready.notify_all();
    blocking_.ended.wait(lock, [this] { return blocking_.threads.empty(); });
    ended.swap(blocking_.finished);
    // Only left when no blocking thread could ever be started.
    stranded.swap(blocking_.tasks);
  }
  for (std::thread& thread : ended) thread.join();
  for (const Task& task : stranded) run_task(task);
}

void Runtime::spawn(Task task) {
  if (async_threads_.empty()) return spawn_blocking(std::move(task));
  {
    std::lock_guard lock(async_.mutex);
    if (async_.stopping) {
      // Leaves the scope with `task` still in it: destroyed outside the lock.
      return;
    }
    async_.tasks.push_back(std::move(task));
  }
  async_.ready.notify_one();
}

void Runtime::spawn_blocking(Task task) {
  std::list<std::thread> ended;
  {
    std::lock_guard lock(blocking_.mutex);
    if (blocking_.stopping) return;
    blocking_.tasks.push_back(std::move(task));
    // Compare with the queue, not with zero: an idle thread that was just signalled still counts
    // as idle until it wakes, and may be taking an earlier task.
    if (blocking_.tasks.size() > blocking_.idle &&
        blocking_.threads.size() < std::max<std::size_t>(1, options_.max_blocking_threads)) {
      start_blocking_thread_locked();
    }
    ended.swap(blocking_.finished);
  }
  blocking_.ready.notify_one();
  for (std::thread& thread : ended) thread.join();
}

std::size_t Runtime::blocking_threads() const {
  std::lock_guard lock(blocking_.mutex);
  return blocking_.threads.size();
}

void Runtime::start_blocking_thread_locked() {
  auto self = blocking_.threads.emplace(blocking_.threads.end());
  try {
    // The new thread's first step takes the lock held here, so `self` is in place before it runs.
    *self = std::thread([this, self] { run_blocking_worker(self); });
    name_thread(self->native_handle(), "cairn-blocking");
  } catch (const std::system_error& e) {
    blocking_.threads.erase(self);
    // The task stays queued for a thread that is already running.
    log_thread_start_failure("a blocking", e);
  }
}

void Runtime::run_async_worker() {
  for (;;) {
    Task task;
    {
      std::unique_lock lock(async_.mutex);
      async_.ready.wait(lock, [this] { return async_.stopping || !async_.tasks.empty(); });
      if (async_.tasks.empty()) return;  // stopping and drained
      task = std::move(async_.tasks.front());
      async_.tasks.pop_front();
    }
    run_task(task);
  }
}

void Runtime::run_blocking_worker(std::list<std::thread>::iterator self) {
  std::unique_lock lock(blocking_.mutex);
  for (;;) {
    if (blocking_.tasks.empty()) {
      if (blocking_.stopping) break;
      ++blocking_.idle;
      bool woken = blocking_.ready.wait_for(lock, options_.blocking_idle_timeout,
                                            [this] { return blocking_.stopping || !blocking_.tasks.empty(); });
      --blocking_.idle;
      if (!woken) break;  // idle for the whole timeout
      continue;
    }
    Task task = std::move(blocking_.tasks.front());
    blocking_.tasks.pop_front();
    lock.unlock();
    run_task(task);
    task = nullptr;  // Destroyed before retaking the lock: its destructor may spawn.
    lock.lock();
  }
  blocking_.finished.splice(blocking_.finished.end(), blocking_.threads, self);
  blocking_.ended.notify_all();
}

}  // namespace cairn
