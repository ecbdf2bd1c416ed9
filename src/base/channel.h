#pragma once

// Channel<T>: an unbounded queue through which any number of threads feed one long-lived worker.
// It is shared as std::shared_ptr<Channel<T>>; every member may be called from any thread.
//
// Closing is how a worker's end reaches its callers: close() destroys every value still queued
// at once, so a request carrying a std::promise breaks it and its waiter wakes with
// broken_promise instead of hanging; later sends fail and destroy their value the same way.
// finish() is how an orderly quit reaches the worker: later sends fail, but what is queued is
// still delivered, and only then does the receiver see the channel closed.
// Values are always destroyed outside the lock, so a destructor may touch the channel again.

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <utility>

namespace cairn {

template <class T>
class Channel {
 public:
  Channel() = default;
  Channel(const Channel&) = delete;
  Channel& operator=(const Channel&) = delete;

  // Queues `value` for the receiver. Returns false once the channel is closed; the value is then
  // destroyed before this returns.
  bool send(T value) {
    {
      std::lock_guard lock(mutex_);
      if (closed_) return false;
      queue_.push_back(std::move(value));
    }
    ready_.notify_one();
    return true;
  }

  // Blocks until a value is queued (returns it, oldest first) or the channel is closed and
  // empty (returns nullopt).
  std::optional<T> receive() {
    std::unique_lock lock(mutex_);
    ready_.wait(lock, [this] { return closed_ || !queue_.empty(); });
    return pop_locked();
  }

  // Like receive(), but gives up after `timeout`: then neither a value nor closed.
  struct Received {
    std::optional<T> value;
    bool closed = false;
  };
  template <class Rep, class Period>
  Received receive_for(std::chrono::duration<Rep, Period> timeout) {
    std::unique_lock lock(mutex_);
    ready_.wait_for(lock, timeout, [this] { return closed_ || !queue_.empty(); });
    Received received{pop_locked()};
    received.closed = !received.value.has_value() && closed_;
    return received;
  }

  // The oldest queued value, or nullopt when none is queued right now.
  std::optional<T> try_receive() {
    std::lock_guard lock(mutex_);
    return pop_locked();
  }

  // Refuses every later send; the receiver still gets every value queued so far, then sees the
  // channel closed. Harmless after close() or a first finish().
  void finish() {
    {
      std::lock_guard lock(mutex_);
      closed_ = true;
    }
    ready_.notify_all();
  }

  // Refuses every later send, destroys the queued values and wakes every blocked receiver.
  // Closing twice is harmless.
  void close() {
    std::deque<T> dropped;
    {
      std::lock_guard lock(mutex_);
      closed_ = true;
      dropped.swap(queue_);
    }
    ready_.notify_all();
    // `dropped` goes here, outside the lock.
  }

 private:
  std::optional<T> pop_locked() {
    if (queue_.empty()) return std::nullopt;
    std::optional<T> value(std::move(queue_.front()));
    queue_.pop_front();
    return value;
  }

  std::mutex mutex_;
  std::condition_variable ready_;  // signalled on send and close
  std::deque<T> queue_;            // guarded by mutex_
  bool closed_ = false;            // guarded by mutex_
};

}  // namespace cairn
