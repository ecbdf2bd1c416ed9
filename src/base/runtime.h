#pragma once

// Runtime: the process's async runtime. It owns a fixed pool of async worker threads for short
// tasks and an elastic pool of blocking threads for tasks that wait (disk, network, a child
// process, a document that takes minutes). The blocking pool starts a thread whenever a task
// arrives and no blocking thread is free, so one long wait never holds up other blocking work;
// a blocking thread left idle for the idle timeout ends.
//
// Every member may be called from any thread, including from inside a task. A task that throws
// is logged as one line with the shell prefix and its thread goes on with the next task.
//
// The application keeps one Runtime for the life of the process. Destroying one stops it taking
// tasks, lets every queued task finish, then joins every thread; it must not be destroyed from
// one of its own tasks.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <future>
#include <list>
#include <memory>
#include <mutex>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

namespace cairn {

// max(2, the number of hardware threads).
std::size_t default_async_threads();

struct RuntimeOptions {
  std::size_t async_threads = default_async_threads();
  std::chrono::milliseconds blocking_idle_timeout{10'000};
  std::size_t max_blocking_threads = 512;
};

class Runtime {
 public:
  using Task = std::function<void()>;

  explicit Runtime(RuntimeOptions options = {});
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  // Runs `task` on the async pool. Once destruction has begun the task is not run but destroyed
  // (so a promise it carries breaks).
  void spawn(Task task);

  // Runs `task` on the blocking pool, starting a thread for it when none is free and fewer than
  // max_blocking_threads exist. Once destruction has begun the task is destroyed, not run.
  void spawn_blocking(Task task);

  // Runs `f` on the blocking pool; the future holds its result, or the exception it threw, or
  // broken_promise when the runtime was already stopping.
  template <class F>
  std::future<std::invoke_result_t<F&>> spawn_blocking_for_result(F f) {
    using R = std::invoke_result_t<F&>;
    auto task = std::make_shared<std::packaged_task<R()>>(std::move(f));
    std::future<R> result = task->get_future();
    spawn_blocking([task] { (*task)(); });
    return result;
  }

  // Blocking threads alive right now, busy or idle.
  std::size_t blocking_threads() const;

 private:
  struct AsyncPool {
    std::mutex mutex;
    std::condition_variable ready;  // signalled on a new task and on stop
    std::deque<Task> tasks;         // guarded by mutex
    bool stopping = false;          // guarded by mutex
  };

  struct BlockingPool {
    mutable std::mutex mutex;
    std::condition_variable ready;  // signalled on a new task and on stop
    std::condition_variable ended;  // signalled when a thread leaves `threads`
    std::deque<Task> tasks;         // guarded by mutex
    // A thread's own entry moves from `threads` to `finished` as its last step under the lock;
    // whoever next takes `finished` joins it.
    std::list<std::thread> threads;   // guarded by mutex
    std::list<std::thread> finished;  // guarded by mutex
    std::size_t idle = 0;             // guarded by mutex; threads waiting for a task
    bool stopping = false;            // guarded by mutex
  };

  void run_async_worker();
  void run_blocking_worker(std::list<std::thread>::iterator self);
  void start_blocking_thread_locked();

  const RuntimeOptions options_;
  AsyncPool async_;
  BlockingPool blocking_;
  std::vector<std::thread> async_threads_;  // set in the constructor, joined in the destructor
};

}  // namespace cairn
