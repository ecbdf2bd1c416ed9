#pragma once

// For tests of readers that must not block on a FIFO planted where a file should be.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <future>

namespace cairn::testing {

// Runs `call` on another thread and fails when it has not returned within seconds; the FIFO at `fifo`
// is then given a writer, so that a reader blocked on it lets go and the test can end.
template <class Call>
auto finishes_promptly(const std::filesystem::path& fifo, Call call) {
  auto answer = std::async(std::launch::async, call);
  if (answer.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
    ADD_FAILURE() << "the call blocked on the FIFO";
    const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
    if (fd >= 0) ::close(fd);
  }
  return answer.get();
}

}  // namespace cairn::testing
