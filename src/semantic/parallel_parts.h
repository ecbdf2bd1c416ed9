#pragma once

// A loop split between the calling thread and a few helper threads that live as long as the object.
// Topic clusters use it for the two parts of their work that grow with all notes: comparing notes with
// every centroid, and counting the words of every cluster. Called by one thread at a time; the helpers
// only run the function handed to run() and are joined by the destructor.

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace cairn::semantic {

class ParallelParts {
 public:
  // `parts` is at least 1; part 0 always runs on the calling thread.
  explicit ParallelParts(std::size_t parts);
  ~ParallelParts();
  ParallelParts(const ParallelParts&) = delete;
  ParallelParts& operator=(const ParallelParts&) = delete;

  std::size_t parts() const { return helpers_.size() + 1; }

  // Calls work(part) once for every part from 0 to parts() - 1, at the same time, and returns when all
  // have returned. `work` must not throw.
  void run(const std::function<void(std::size_t part)>& work);

  // The parts worth starting on this machine: one per processor, at most `most`.
  static std::size_t machine_parts(std::size_t most);

 private:
  void helper_loop(std::size_t part);

  std::mutex mutex_;
  std::condition_variable start_;
  std::condition_variable finished_;
  const std::function<void(std::size_t)>* work_ = nullptr;  // guarded by mutex_
  std::size_t round_ = 0;                                   // guarded by mutex_
  std::size_t running_ = 0;                                 // guarded by mutex_
  bool stopping_ = false;                                   // guarded by mutex_
  std::vector<std::thread> helpers_;
};

}  // namespace cairn::semantic
