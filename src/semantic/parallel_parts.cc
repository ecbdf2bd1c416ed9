/*
 * Runs one function on several threads in rounds: run() publishes it under the mutex with a new
 * round number, does part 0 itself, and waits until the helpers have counted running_ down to 0.
 */
#include "semantic/parallel_parts.h"

#include <algorithm>

namespace cairn::semantic {

ParallelParts::ParallelParts(std::size_t parts) {
  for (std::size_t part = 1; part < parts; ++part) helpers_.emplace_back([this, part] { helper_loop(part); });
}

ParallelParts::~ParallelParts() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  start_.notify_all();
  for (std::thread& helper : helpers_) helper.join();
}

void ParallelParts::run(const std::function<void(std::size_t part)>& work) {
  if (helpers_.empty()) {
    work(0);
    return;
  }
  {
    std::lock_guard lock(mutex_);
    work_ = &work;
    running_ = helpers_.size();
    ++round_;
  }
  start_.notify_all();
  work(0);
  std::unique_lock lock(mutex_);
  // The helpers hold `work` only by pointer, so returning before the last one is done would leave
  // them calling a function that may be gone.
  finished_.wait(lock, [this] { return running_ == 0; });
  work_ = nullptr;
}

std::size_t ParallelParts::machine_parts(std::size_t most) {
  // hardware_concurrency() may give 0 when the number is unknown, which becomes 1; `most` must be
  // at least 1.
  return std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1, most);
}

void ParallelParts::helper_loop(std::size_t part) {
  std::size_t seen_round = 0;
  while (true) {
    const std::function<void(std::size_t)>* work = nullptr;
    {
      std::unique_lock lock(mutex_);
      // The round number keeps a helper from running one round twice, and lets a helper that was
      // not yet waiting at the notify still find the work.
      start_.wait(lock, [&] { return stopping_ || round_ != seen_round; });
      if (stopping_) return;
      seen_round = round_;
      work = work_;
    }
    (*work)(part);
    std::lock_guard lock(mutex_);
    if (--running_ == 0) finished_.notify_one();
  }
}

}  // namespace cairn::semantic
