/*
 * Closes the owned descriptor on replacement or destruction; a negative value means none.
 */
#include "platform/unique_fd.h"

#include <unistd.h>

namespace cairn::platform {

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
  // Without this test, a self-move would keep the number of a closed descriptor.
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

UniqueFd::~UniqueFd() {
  if (fd_ >= 0) ::close(fd_);
}

}  // namespace cairn::platform
