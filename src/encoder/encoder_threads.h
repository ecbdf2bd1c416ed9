#pragma once

// The encoder's own worker threads: run(n, task) calls task(0) ... task(n - 1) spread over the pool
// and the calling thread, and returns when all are done. Every step of the forward pass is split this
// way (matrix products by output columns, attention by text and head, layer norms by rows), so no
// step runs on one core while the others wait. oneDNN itself is kept to one thread per
// call. Owns its threads (joined on destruction); run() serves one caller at a time.
//
// A query's pass is some sixty steps of a hundred microseconds or so each, where waking a sleeping
// thread costs a good part of its share of a step. So between steps the threads keep checking for the
// next one for a short while (and the caller for the last task likewise), yielding the core between
// checks, before they sleep.

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace cairn::platform {

// `total` columns (or rows) split into bands of about equal width for `threads` threads, in multiples
// of 16 so that each band is whole vectors of the products; the last band may be narrower.
struct Bands {
  std::size_t width;
  std::size_t count;
  Bands(std::size_t total, std::size_t threads) {
    width = (total + threads - 1) / threads;
    width = std::min(total, (width + 15) / 16 * 16);
    count = width == 0 ? 0 : (total + width - 1) / width;
  }
  std::size_t first(std::size_t band) const { return band * width; }
  std::size_t size(std::size_t band, std::size_t total) const { return std::min(width, total - band * width); }
};

class EncoderThreads {
 public:
  // `threads` in all, the caller included; 0 means one per core.
  explicit EncoderThreads(std::size_t threads);
  ~EncoderThreads();
  EncoderThreads(const EncoderThreads&) = delete;
  EncoderThreads& operator=(const EncoderThreads&) = delete;

  std::size_t size() const { return workers_.size() + 1; }

  void run(std::size_t tasks, const std::function<void(std::size_t)>& task);

 private:
  void work();
  // Takes and runs tasks of job `generation` until none is left or another job has begun.
  void drain(std::size_t generation);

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

}  // namespace cairn::platform
