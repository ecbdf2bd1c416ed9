/*
 * Closes the held descriptor on replacement or destruction.
 */
#include "base/unique_fd.h"

#include <unistd.h>

namespace cairn {

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
  // Self-move would otherwise close the descriptor yet keep its number.
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

UniqueFd::~UniqueFd() {
  if (fd_ >= 0) ::close(fd_);
}

}  // namespace cairn
