/*
 * Copies the cut name into a string, because pthreads needs a terminating zero.
 */
#include "base/thread_name.h"

#include <string>

namespace cairn {

void name_thread(pthread_t thread, std::string_view name) {
  pthread_setname_np(thread, std::string(name.substr(0, kMaxThreadNameBytes)).c_str());
}

}  // namespace cairn
