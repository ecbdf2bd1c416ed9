#include "base/atomic_file.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <utility>

namespace cairn {
namespace {

// The system's text for an errno value; strerror itself is not safe across threads.
Error os_error(int error_number) {
  char buffer[256];
  // The GNU strerror_r, which g++ always selects, returns the text rather than filling buffer.
  return Error{strerror_r(error_number, buffer, sizeof buffer)};
}

Error failure(std::string_view action, const std::filesystem::path& path, const Error& cause) {
  std::string text(action);
  text.append(" ").append(path.string());
  return with_cause(text, cause);
}

Result<void> sync_folder(const std::filesystem::path& file) {
  std::filesystem::path folder = file.parent_path();
  if (folder.empty()) folder = ".";
  int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return failure("could not sync folder", folder, os_error(errno));
  int result = fsync(fd);
  int error_number = errno;
  close(fd);
  // Some file systems cannot sync a folder at all; the rename is then as durable as it gets.
  if (result != 0 && error_number != EINVAL) {
    return failure("could not sync folder", folder, os_error(error_number));
  }
  return {};
}

}  // namespace

Result<AtomicFile> AtomicFile::create(std::filesystem::path final_path) {
  std::filesystem::path temp_path = final_path;
  temp_path += ".tmp";
  int fd = open(temp_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return failure("could not create", temp_path, os_error(errno));
  return AtomicFile(std::move(final_path), std::move(temp_path), fd);
}

AtomicFile::AtomicFile(std::filesystem::path final_path, std::filesystem::path temp_path, int fd)
    : final_path_(std::move(final_path)), temp_path_(std::move(temp_path)), fd_(fd), state_(State::kOpen) {}

AtomicFile::AtomicFile(AtomicFile&& other) noexcept
    : final_path_(std::move(other.final_path_)),
      temp_path_(std::move(other.temp_path_)),
      fd_(std::exchange(other.fd_, -1)),
      state_(std::exchange(other.state_, State::kClosed)) {}

AtomicFile& AtomicFile::operator=(AtomicFile&& other) noexcept {
  if (this != &other) {
    discard();
    final_path_ = std::move(other.final_path_);
    temp_path_ = std::move(other.temp_path_);
    fd_ = std::exchange(other.fd_, -1);
    state_ = std::exchange(other.state_, State::kClosed);
  }
  return *this;
}

AtomicFile::~AtomicFile() { discard(); }

void AtomicFile::discard() noexcept {
  if (fd_ < 0) return;
  close(fd_);
  fd_ = -1;
  unlink(temp_path_.c_str());
}

Result<void> AtomicFile::write(std::string_view bytes) {
  if (state_ == State::kWriteFailed) {
    return failure("could not write", temp_path_, Error{"an earlier write failed"});
  }
  if (state_ == State::kClosed) {
    return failure("could not write", temp_path_, Error{"the file is closed"});
  }
  while (!bytes.empty()) {
    ssize_t written = ::write(fd_, bytes.data(), bytes.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) {
      Error cause = written < 0 ? os_error(errno) : Error{"nothing was written"};
      discard();
      state_ = State::kWriteFailed;
      return failure("could not write", temp_path_, cause);
    }
    bytes.remove_prefix(static_cast<size_t>(written));
  }
  return {};
}

Result<void> AtomicFile::commit() {
  if (state_ == State::kWriteFailed) {
    return failure("could not commit", final_path_, Error{"an earlier write failed"});
  }
  if (state_ == State::kClosed) {
    return failure("could not commit", final_path_, Error{"the file is closed"});
  }
  state_ = State::kClosed;
  // Bytes go straight to the descriptor, so there is no user-space buffer to flush first.
  if (fsync(fd_) != 0) {
    Error cause = os_error(errno);
    discard();
    return failure("could not sync", temp_path_, cause);
  }
  // Linux releases the descriptor even when close reports EINTR; only other errors count.
  if (close(std::exchange(fd_, -1)) != 0 && errno != EINTR) {
    Error cause = os_error(errno);
    unlink(temp_path_.c_str());
    return failure("could not close", temp_path_, cause);
  }
  if (rename(temp_path_.c_str(), final_path_.c_str()) != 0) {
    std::string action = "could not rename " + temp_path_.string() + " to";
    return failure(action, final_path_, os_error(errno));
  }
  return sync_folder(final_path_);
}

Result<void> write_file_atomically(const std::filesystem::path& path, std::string_view bytes) {
  Result<AtomicFile> file = AtomicFile::create(path);
  if (!file) return file.error();
  if (Result<void> written = file->write(bytes); !written) return written;
  return file->commit();
}

}  // namespace cairn
