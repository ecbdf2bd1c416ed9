/*
 * Reads the system's wall and steady clocks behind the Clock interface, through one stateless
 * object shared by every caller.
 */
#include "base/clock.h"

namespace cairn {
namespace {

class SystemClock final : public Clock {
 public:
  int64_t now_unix_ms() const override {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
  }
  std::chrono::steady_clock::time_point steady_now() const override { return std::chrono::steady_clock::now(); }
};

}  // namespace

const Clock& system_clock() {
  // Built on the first call, and only once even if threads race.
  static const SystemClock clock;
  return clock;
}

}  // namespace cairn
