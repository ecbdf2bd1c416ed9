/*
 * Hands out the tasks of one job at a time to a fixed set of threads. run() publishes the job
 * under mutex_ and wakes the workers, then claims tasks through the same drain() loop they use,
 * and returns once unfinished_ is zero. Each job gets a new generation number, which ties a claim
 * to its job.
 */
#include "encoder/encoder_threads.h"

#include <algorithm>

namespace cairn::platform {

EncoderThreads::EncoderThreads(std::size_t threads) {
  if (threads == 0) threads = std::max(1u, std::thread::hardware_concurrency());
  // The caller works too, so 4 threads in all start 3 workers.
  for (std::size_t i = 1; i < threads; ++i) workers_.emplace_back([this] { work(); });
}

EncoderThreads::~EncoderThreads() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  for (auto& worker : workers_) worker.join();
}

void EncoderThreads::run(std::size_t tasks, const std::function<void(std::size_t)>& task) {
  if (tasks == 0) return;
  std::lock_guard caller(callers_);
  if (workers_.empty() || tasks == 1) {
    for (std::size_t i = 0; i < tasks; ++i) task(i);
    return;
  }
  std::size_t generation;
  {
    std::lock_guard lock(mutex_);
    task_ = &task;
    tasks_ = tasks;
    next_ = 0;
    unfinished_ = tasks;
    generation = ++generation_;
  }
  wake_.notify_all();
  drain(generation);
  std::unique_lock lock(mutex_);
  done_.wait(lock, [this] { return unfinished_ == 0; });
  task_ = nullptr;
}

void EncoderThreads::drain(std::size_t generation) {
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
    std::lock_guard lock(mutex_);
    // The count falls only after the task has returned, so at zero no thread still uses the
    // caller's function.
    if (--unfinished_ == 0) done_.notify_one();
  }
}

void EncoderThreads::work() {
  std::size_t seen = 0;
  for (;;) {
    {
      std::unique_lock lock(mutex_);
      // A worker that wakes after the job has ended finds task_ null and waits on with `seen`
      // unchanged.
      wake_.wait(lock, [&] { return stopping_ || (generation_ != seen && task_ != nullptr); });
      if (stopping_) return;
      seen = generation_;
    }
    drain(seen);
  }
}

}  // namespace cairn::platform
