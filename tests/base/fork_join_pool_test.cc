/*
 * Checks a pool in which the calling thread works beside its helpers. run calls the job once for
 * each number from 0 up to the task count and returns when all are done. The thread count includes
 * the caller, so a pool of four starts three helpers.
 */
#include "base/fork_join_pool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace cairn {
namespace {

// The names of this process's threads that start with `prefix`, sorted.
std::vector<std::string> thread_names_starting(std::string_view prefix) {
  std::vector<std::string> names;
  // Linux lists a process's threads here, and each comm file holds a name of at most 15
  // characters; "named-pool-1" has 12 and is not cut.
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::string name;
    std::getline(std::ifstream(task.path() / "comm"), name);
    if (name.starts_with(prefix)) names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  return names;
}

TEST(ForkJoinPool, RunsEveryTaskOnceWhateverTheThreadCount) {
  for (const std::size_t threads : {1u, 2u, 7u}) {
    SCOPED_TRACE(threads);
    ForkJoinPool pool(threads, "pool-test");
    EXPECT_EQ(pool.size(), threads);
    // Jobs straight after one another find the threads still looking for work; after a pause they
    // have gone to sleep and must be woken.
    for (const auto pause : {std::chrono::milliseconds(0), std::chrono::milliseconds(5)}) {
      for (const std::size_t tasks : {0u, 1u, 5u, 1000u}) {
        std::this_thread::sleep_for(pause);
        // Atomic, since a task wrongly run twice could be counted by two threads at once.
        std::vector<std::atomic<int>> runs(tasks);
        pool.run(tasks, [&](std::size_t task) { ++runs[task]; });
        for (std::size_t i = 0; i < tasks; ++i) ASSERT_EQ(runs[i].load(), 1) << "task " << i << " of " << tasks;
      }
    }
  }
}

TEST(ForkJoinPool, RunsTaskZeroOnTheCallingThread) {
  ForkJoinPool pool(4, "pool-test");
  for (int job = 0; job < 50; ++job) {
    // Needs no lock, because task 0 writes it on the same thread that reads it after run.
    std::thread::id ran_on;
    pool.run(4, [&](std::size_t task) {
      if (task == 0) ran_on = std::this_thread::get_id();
    });
    ASSERT_EQ(ran_on, std::this_thread::get_id()) << "job " << job;
  }
}

TEST(ForkJoinPool, NamesEachHelperByThePoolAndANumberOfItsOwn) {
  const ForkJoinPool pool(4, "named-pool");
  EXPECT_EQ(thread_names_starting("named-pool"),
            (std::vector<std::string>{"named-pool-1", "named-pool-2", "named-pool-3"}));
}

}  // namespace
}  // namespace cairn
