/*
 * Checks that name_thread can name a running thread from outside it, and that a longer name is cut
 * to its first fifteen bytes.
 */
#include "base/thread_name.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <future>
#include <string>
#include <thread>

namespace cairn {
namespace {

TEST(NameThread, GivesAnotherThreadItsNameCutToWhatLinuxKeeps) {
  const struct {
    const char* name;
    const char* given;
    const char* kept;
  } cases[] = {
      {"a short name", "cairn-fs", "cairn-fs"},
      {"fifteen bytes", "cairn-encode-12", "cairn-encode-12"},
      // Linux refuses a longer name, which would leave the thread with its starter's name.
      {"a longer name", "cairn-longer-than-fits", "cairn-longer-th"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::promise<void> release;
    // The wait keeps the thread alive while it is named and read back; release must be set before
    // join, or join would never return.
    std::thread named([ended = release.get_future()] { ended.wait(); });
    name_thread(named.native_handle(), c.given);
    char kept[16] = {};
    EXPECT_EQ(pthread_getname_np(named.native_handle(), kept, sizeof kept), 0);
    release.set_value();
    named.join();
    EXPECT_EQ(std::string(kept), c.kept);
  }
}

}  // namespace
}  // namespace cairn
