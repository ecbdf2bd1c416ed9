#pragma once

// A fork-join pool: run(n, task) calls task(0) ... task(n - 1) spread over the pool's threads and the
// calling thread, and returns when all are done. task(0) always runs on the calling thread, so a task
// that must stay on the caller's thread (one that uses the caller's SQLite connection) is task 0.
// Which thread runs which other task is not fixed, so what a task does must follow from its index
// alone. Tasks must not throw. Owns its threads (joined on destruction); run() serves one
// caller at a time.
//
// The encoder splits every step of its forward pass this way (matrix products by output columns,
// attention by text and head, layer norms by rows), oneDNN itself being kept to one thread per call;
// topic clusters split the comparison of notes with centroids and the counting of words. A query's pass
// is some sixty steps of a hundred microseconds or so each, where waking a sleeping thread costs a good
// part of its share of a step. So between jobs the threads keep checking for the next one for a short
// while (and the caller for the last task likewise), yielding the core between checks, before they
// sleep.

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <string_view>
#include <thread>
#include <vector>

namespace cairn {

class ForkJoinPool {
 public:
  // `threads` in all, the caller included; 0 means one per core. The helpers are named
  // "<helper_name>-1" and on (the caller is task 0's), within base/thread_name.h's limit: a name of
  // 12 bytes leaves room for 99 helpers.
  ForkJoinPool(std::size_t threads, std::string_view helper_name);
  ~ForkJoinPool();
  ForkJoinPool(const ForkJoinPool&) = delete;
  ForkJoinPool& operator=(const ForkJoinPool&) = delete;

  std::size_t size() const { return workers_.size() + 1; }

  void run(std::size_t tasks, const std::function<void(std::size_t)>& task);

 private:
  void work();
  // Takes and runs tasks of job `generation` until none is left or another job has begun.
  void drain(std::size_t generation);
  // Counts one task of the current job as done, waking the caller after the last.
  void finish_task();

  std::mutex callers_;  // one run() at a time

  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable done_;
  const std::function<void(std::size_t)>* task_ = nullptr;  // guarded by mutex_
  std::size_t tasks_ = 0;                                   // guarded by mutex_
  std::size_t next_ = 0;                                    // guarded by mutex_
  std::size_t sleeping_ = 0;                                // guarded by mutex_: workers waiting on wake_
  bool stopping_ = false;                                   // guarded by mutex_
  // Written under mutex_; read without it by the threads that wait busily.
  std::atomic<std::size_t> generation_ = 0;
  std::atomic<std::size_t> unfinished_ = 0;
  std::vector<std::thread> workers_;
};

}  // namespace cairn
