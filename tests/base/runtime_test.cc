#include "base/runtime.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <chrono>
#include <future>
#include <latch>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "base/log.h"

namespace cairn {
namespace {

using namespace std::chrono_literals;

// Long enough never to pass on a healthy machine; only bounds how long a broken pool hangs a run.
constexpr auto kPatience = 10s;

std::string this_thread_name() {
  char name[16] = {};
  pthread_getname_np(pthread_self(), name, sizeof name);
  return name;
}

enum class Pool { kAsync, kBlocking };

void spawn_on(Runtime& runtime, Pool pool, Runtime::Task task) {
  if (pool == Pool::kAsync) {
    runtime.spawn(std::move(task));
  } else {
    runtime.spawn_blocking(std::move(task));
  }
}

struct PoolCase {
  const char* name;
  Pool pool;
  const char* thread_name;
};

const PoolCase kPools[] = {
    {"async", Pool::kAsync, "cairn-async"},
    {"blocking", Pool::kBlocking, "cairn-blocking"},
};

TEST(Runtime, RunsEveryTaskOnItsNamedThreads) {
  for (const PoolCase& c : kPools) {
    SCOPED_TRACE(c.name);
    Runtime runtime(RuntimeOptions{.async_threads = 3, .max_blocking_threads = 4});
    constexpr int kTasks = 200;
    std::latch done(kTasks);
    std::atomic<int> runs{0};
    std::atomic<int> misnamed{0};
    for (int i = 0; i < kTasks; ++i) {
      spawn_on(runtime, c.pool, [&] {
        if (this_thread_name() != c.thread_name) ++misnamed;
        ++runs;
        done.count_down();
      });
    }
    done.wait();
    EXPECT_EQ(runs.load(), kTasks);
    EXPECT_EQ(misnamed.load(), 0);
  }
}

TEST(Runtime, BlockingTaskThatWaitsDoesNotStarveTheNextOne) {
  Runtime runtime(RuntimeOptions{.async_threads = 1});
  // One idle blocking thread already exists, so the two tasks below race for it: the second must
  // still get a thread of its own while the first holds the idle one.
  runtime.spawn_blocking_for_result([] { return 0; }).get();
  std::this_thread::sleep_for(20ms);  // lets that thread get back to waiting

  std::promise<void> release;
  std::future<std::future_status> waited =
      runtime.spawn_blocking_for_result([released = release.get_future()] { return released.wait_for(kPatience); });
  runtime.spawn_blocking([&] { release.set_value(); });

  EXPECT_EQ(waited.get(), std::future_status::ready);
}

TEST(Runtime, ManyWaitingBlockingTasksEachGetAThread) {
  Runtime runtime(RuntimeOptions{.async_threads = 1});
  constexpr int kWaiters = 40;
  // Every task waits until all of them run at once: only a pool that grows to 40 threads passes.
  std::latch all_running(kWaiters);
  std::atomic<int> finished{0};
  std::latch done(kWaiters);
  for (int i = 0; i < kWaiters; ++i) {
    runtime.spawn_blocking([&] {
      all_running.arrive_and_wait();
      ++finished;
      done.count_down();
    });
  }
  done.wait();
  EXPECT_EQ(finished.load(), kWaiters);
}

TEST(Runtime, ThrowingTaskLogsOneLineAndItsThreadGoesOn) {
  for (const PoolCase& c : kPools) {
    SCOPED_TRACE(c.name);
    ScopedLogCapture capture;
    // A single thread in each pool: the task after the throwing ones must run on that same thread.
    Runtime runtime(RuntimeOptions{.async_threads = 1, .max_blocking_threads = 1});
    spawn_on(runtime, c.pool, [] { throw std::runtime_error("disk on fire"); });
    spawn_on(runtime, c.pool, [] { throw 42; });
    std::promise<void> ran;
    spawn_on(runtime, c.pool, [&] { ran.set_value(); });

    ASSERT_EQ(ran.get_future().wait_for(kPatience), std::future_status::ready);
    EXPECT_EQ(capture.lines(), (std::vector<std::string>{
                                   "[Cairn] background task failed: disk on fire",
                                   "[Cairn] background task failed: unknown exception",
                               }));
  }
}

TEST(Runtime, DestructorFinishesQueuedTasksBeforeJoining) {
  constexpr int kQueued = 50;
  std::atomic<int> async_runs{0};
  std::atomic<int> blocking_runs{0};
  std::promise<void> gate;
  std::shared_future<void> opened = gate.get_future().share();
  std::thread opener;
  {
    Runtime runtime(RuntimeOptions{.async_threads = 1, .max_blocking_threads = 1});
    // Both single threads sit at the gate, so everything after is still queued when the
    // destructor starts.
    runtime.spawn([&] { opened.wait(); });
    runtime.spawn_blocking([&] { opened.wait(); });
    for (int i = 0; i < kQueued; ++i) {
      runtime.spawn([&] { ++async_runs; });
      runtime.spawn_blocking([&] { ++blocking_runs; });
    }
    opener = std::thread([&] {
      std::this_thread::sleep_for(50ms);
      gate.set_value();
    });
  }
  opener.join();
  EXPECT_EQ(async_runs.load(), kQueued);
  EXPECT_EQ(blocking_runs.load(), kQueued);
}

TEST(Runtime, TasksSpawnedOnceDestructionBeganAreDestroyedNotRun) {
  std::atomic<bool> late_async_ran{false};
  std::atomic<bool> saw_refusal{false};
  {
    Runtime runtime(RuntimeOptions{.async_threads = 1, .max_blocking_threads = 1});
    runtime.spawn_blocking([&] {
      // With one blocking thread, a probe that is taken waits behind this task; one that is
      // refused breaks its promise at once. The first refusal means the destructor has begun.
      auto deadline = std::chrono::steady_clock::now() + kPatience;
      while (std::chrono::steady_clock::now() < deadline) {
        std::future<int> probe = runtime.spawn_blocking_for_result([] { return 1; });
        if (probe.wait_for(0s) == std::future_status::ready) {
          try {
            probe.get();
          } catch (const std::future_error& e) {
            saw_refusal = e.code() == std::future_errc::broken_promise;
          }
          break;
        }
        std::this_thread::sleep_for(1ms);
      }
      // The async pool stops before the blocking one.
      runtime.spawn([&] { late_async_ran = true; });
    });
  }
  EXPECT_TRUE(saw_refusal.load());
  EXPECT_FALSE(late_async_ran.load());
}

TEST(Runtime, IdleBlockingThreadsEndAndThePoolGrowsAgain) {
  Runtime runtime(RuntimeOptions{.async_threads = 1, .blocking_idle_timeout = 20ms});
  constexpr int kTogether = 3;
  std::latch all_running(kTogether);
  std::latch done(kTogether);
  for (int i = 0; i < kTogether; ++i) {
    runtime.spawn_blocking([&] {
      all_running.arrive_and_wait();
      done.count_down();
    });
  }
  done.wait();

  auto deadline = std::chrono::steady_clock::now() + kPatience;
  while (runtime.blocking_threads() > 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(5ms);
  }
  EXPECT_EQ(runtime.blocking_threads(), 0u);

  EXPECT_EQ(runtime.spawn_blocking_for_result([] { return this_thread_name(); }).get(), "cairn-blocking");
}

TEST(Runtime, ResultOfABlockingTaskReachesTheFuture) {
  Runtime runtime(RuntimeOptions{.async_threads = 1});
  auto owned = std::make_unique<int>(41);
  EXPECT_EQ(runtime.spawn_blocking_for_result([p = std::move(owned)] { return *p + 1; }).get(), 42);

  std::future<void> failed = runtime.spawn_blocking_for_result([] { throw std::runtime_error("no such note"); });
  try {
    failed.get();
    ADD_FAILURE() << "no exception";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "no such note");
  }
}

}  // namespace
}  // namespace cairn
