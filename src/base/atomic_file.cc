#include "base/atomic_file.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <utility>

#include "base/os_error.h"

namespace cairn {
namespace {

// A taken name is passed over for another; only something that takes name after name (or a suffix
// source that repeats itself) exhausts these.
constexpr int kTempNameTries = 16;

Result<void> sync_folder(const std::filesystem::path& file) {
  std::filesystem::path folder = file.parent_path();
  if (folder.empty()) folder = ".";
  const UniqueFd fd(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd.valid()) return os_error(errno);
  int result = fsync(fd.get());
  int error_number = errno;
  // Some file systems cannot sync a folder at all; the rename is then as durable as it gets.
  if (result != 0 && error_number != EINVAL) return os_error(error_number);
  return {};
}

}  // namespace

std::string random_name_suffix() {
  static std::atomic<std::uint64_t> counter{0};
  std::uint64_t bits = 0;
  if (getrandom(&bits, sizeof bits, 0) != static_cast<ssize_t>(sizeof bits)) {
    // Still unique within this process; the exclusive create keeps out whatever else is there.
    bits = (static_cast<std::uint64_t>(getpid()) << 32) ^ counter.fetch_add(1);
  }
  char text[17];
  snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(bits));
  return text;
}

Result<AtomicFile> AtomicFile::create(std::filesystem::path final_path) {
  return create(std::move(final_path), random_name_suffix);
}

Result<AtomicFile> AtomicFile::create(std::filesystem::path final_path, const TempNameSuffixes& next_suffix) {
  int error_number = EEXIST;
  for (int attempt = 0; attempt < kTempNameTries && error_number == EEXIST; ++attempt) {
    std::filesystem::path temp_path = final_path;
    temp_path += ".tmp-" + next_suffix();
    // O_EXCL makes the name ours alone and refuses any link already there, dangling or not.
    UniqueFd fd(open(temp_path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (fd.valid()) return AtomicFile(std::move(final_path), std::move(temp_path), std::move(fd));
    error_number = errno;
  }
  return os_error(error_number);
}

AtomicFile::AtomicFile(std::filesystem::path final_path, std::filesystem::path temp_path, UniqueFd fd)
    : final_path_(std::move(final_path)), temp_path_(std::move(temp_path)), fd_(std::move(fd)), state_(State::kOpen) {}

AtomicFile::AtomicFile(AtomicFile&& other) noexcept
    : final_path_(std::move(other.final_path_)),
      temp_path_(std::move(other.temp_path_)),
      fd_(std::move(other.fd_)),
      state_(std::exchange(other.state_, State::kClosed)) {}

AtomicFile& AtomicFile::operator=(AtomicFile&& other) noexcept {
  if (this != &other) {
    discard();
    final_path_ = std::move(other.final_path_);
    temp_path_ = std::move(other.temp_path_);
    fd_ = std::move(other.fd_);
    state_ = std::exchange(other.state_, State::kClosed);
  }
  return *this;
}

AtomicFile::~AtomicFile() { discard(); }

void AtomicFile::discard() noexcept {
  if (!fd_.valid()) return;
  fd_ = UniqueFd();
  unlink(temp_path_.c_str());
}

Result<void> AtomicFile::write(std::string_view bytes) {
  if (state_ == State::kWriteFailed) return Error{"an earlier write failed"};
  if (state_ == State::kClosed) return Error{"the file is closed"};
  while (!bytes.empty()) {
    ssize_t written = ::write(fd_.get(), bytes.data(), bytes.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) {
      Error cause = written < 0 ? os_error(errno) : Error{"nothing was written"};
      discard();
      state_ = State::kWriteFailed;
      return cause;
    }
    bytes.remove_prefix(static_cast<size_t>(written));
  }
  return {};
}

Result<void> AtomicFile::finish_writing() {
  if (state_ == State::kWriteFailed) return Error{"an earlier write failed"};
  if (state_ == State::kClosed) return Error{"the file is closed"};
  state_ = State::kClosed;
  // Bytes go straight to the descriptor, so there is no user-space buffer to flush first.
  if (fsync(fd_.get()) != 0) {
    Error cause = os_error(errno);
    discard();
    return cause;
  }
  // Linux releases the descriptor even when close reports EINTR; only other errors count.
  if (close(fd_.release()) != 0 && errno != EINTR) {
    Error cause = os_error(errno);
    unlink(temp_path_.c_str());
    return cause;
  }
  return {};
}

Result<void> AtomicFile::commit() {
  if (Result<void> finished = finish_writing(); !finished) return finished;
  if (rename(temp_path_.c_str(), final_path_.c_str()) != 0) return os_error(errno);
  return sync_folder(final_path_);
}

Result<std::filesystem::path> AtomicFile::commit_as_new_file(const NextName& next_name) {
  if (Result<void> finished = finish_writing(); !finished) return finished.error();
  // RENAME_NOREPLACE makes "only while the name is free" one step with the rename, so of writers
  // racing for one name exactly one gets it and the others go on to the next.
  while (renameat2(AT_FDCWD, temp_path_.c_str(), AT_FDCWD, final_path_.c_str(), RENAME_NOREPLACE) != 0) {
    if (errno != EEXIST) return os_error(errno);
    std::optional<std::filesystem::path> next = next_name();
    if (!next.has_value()) return os_error(EEXIST);
    final_path_ = std::move(*next);
  }
  if (Result<void> synced = sync_folder(final_path_); !synced) return synced.error();
  return final_path_;
}

Result<void> write_file_atomically(const std::filesystem::path& path, std::string_view bytes) {
  Result<AtomicFile> file = AtomicFile::create(path);
  if (!file) return file.error();
  if (Result<void> written = file->write(bytes); !written) return written;
  return file->commit();
}

Result<std::filesystem::path> write_new_file_atomically(const std::filesystem::path& path, std::string_view bytes,
                                                        const AtomicFile::NextName& next_name) {
  Result<AtomicFile> file = AtomicFile::create(path);
  if (!file) return file.error();
  if (Result<void> written = file->write(bytes); !written) return written.error();
  return file->commit_as_new_file(next_name);
}

}  // namespace cairn
