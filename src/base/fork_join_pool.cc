#include "base/fork_join_pool.h"

#include <algorithm>
#include <chrono>
#include <string>

#include "base/thread_name.h"

namespace cairn {
namespace {

// How long a thread waits busily for the next step (or the caller for the last task) before it
// sleeps: longer than the gaps between the steps of a pass, short beside a pass itself.
constexpr std::chrono::microseconds kBusyWait{200};

// Checks `ready` until it holds or kBusyWait has passed; whether it held. Between checks the thread
// yields: on a machine busy with other work, one of the pool's threads that was preempted in the middle
// of a task (or another program) gets the core instead of a thread that has nothing to do; on an idle
// one the yield returns at once.
template <typename Ready>
bool wait_busily(const Ready& ready) {
  const auto until = std::chrono::steady_clock::now() + kBusyWait;
  while (!ready()) {
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::yield();
  }
  return true;
}

}  // namespace

ForkJoinPool::ForkJoinPool(std::size_t threads, std::string_view helper_name) {
  if (threads == 0) threads = std::max(1u, std::thread::hardware_concurrency());
  for (std::size_t i = 1; i < threads; ++i) {
    name_thread(workers_.emplace_back([this] { work(); }).native_handle(),
                std::string(helper_name) + "-" + std::to_string(i));
  }
}

ForkJoinPool::~ForkJoinPool() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    ++generation_;  // ends the busy waits
  }
  wake_.notify_all();
  for (auto& worker : workers_) worker.join();
}

void ForkJoinPool::run(std::size_t tasks, const std::function<void(std::size_t)>& task) {
  if (tasks == 0) return;
  std::lock_guard caller(callers_);
  if (workers_.empty() || tasks == 1) {
    for (std::size_t i = 0; i < tasks; ++i) task(i);
    return;
  }
  std::size_t generation;
  bool wake;
  {
    std::lock_guard lock(mutex_);
    task_ = &task;
    tasks_ = tasks;
    next_ = 1;  // task 0 is the caller's own
    unfinished_ = tasks;
    generation = ++generation_;
    wake = sleeping_ > 0;
  }
  if (wake) wake_.notify_all();
  task(0);
  finish_task();
  drain(generation);
  const auto finished = [this] { return unfinished_.load(std::memory_order_acquire) == 0; };
  const bool finished_soon = wait_busily(finished);
  std::unique_lock lock(mutex_);
  if (!finished_soon) done_.wait(lock, finished);
  task_ = nullptr;
}

void ForkJoinPool::drain(std::size_t generation) {
  for (;;) {
    const std::function<void(std::size_t)>* task;
    std::size_t index;
    {
      // A task is claimed together with the job it belongs to: a thread that woke late for a job
      // that has ended takes nothing from the next one.
      std::lock_guard lock(mutex_);
      if (generation_ != generation || next_ >= tasks_) return;
      task = task_;
      index = next_++;
    }
    (*task)(index);
    finish_task();
  }
}

void ForkJoinPool::finish_task() {
  if (unfinished_.fetch_sub(1, std::memory_order_acq_rel) == 1) {
    // The caller checks under the lock before it sleeps, so taking the lock here means it either
    // saw the count reach zero or is waiting for this notice.
    std::lock_guard lock(mutex_);
    done_.notify_one();
  }
}

void ForkJoinPool::work() {
  std::size_t seen = 0;
  for (;;) {
    wait_busily([&] { return generation_.load(std::memory_order_acquire) != seen; });
    {
      std::unique_lock lock(mutex_);
      if (generation_ == seen && !stopping_) {
        ++sleeping_;
        wake_.wait(lock, [&] { return stopping_ || generation_ != seen; });
        --sleeping_;
      }
      if (stopping_) return;
      seen = generation_;
    }
    drain(seen);
  }
}

}  // namespace cairn
