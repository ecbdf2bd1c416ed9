/*
 * Opens a file, maps all of it read-only and keeps the descriptor beside the mapping, so that
 * ranges can also be read through it. Moves hand over both and leave the source empty, so each
 * mapping is released once.
 */
#include "encoder/encoder_mapped_file.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <utility>

#include "base/os_error.h"

namespace cairn::encoder {
namespace {

// `code` is errno taken at the call, before building the message can change it.
Error system_error(std::string_view what, int code) {
  return Error{std::string(what) + " the file: " + os_error_text(code)};
}

}  // namespace

Result<MappedFile> MappedFile::open(const std::filesystem::path& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return system_error("could not open", errno);
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) return system_error("could not read", errno);
  const auto size = static_cast<std::size_t>(info.st_size);
  // mmap refuses a length of zero, so an empty file keeps a null pointer, which release() skips.
  if (size == 0) return MappedFile(std::move(fd), nullptr, 0);
  void* data = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd.get(), 0);
  if (data == MAP_FAILED) return system_error("could not map", errno);
  return MappedFile(std::move(fd), static_cast<const std::byte*>(data), size);
}

Result<void> MappedFile::read_at(std::size_t offset, std::span<std::byte> target) const {
  std::size_t done = 0;
  while (done < target.size()) {
    // pread may return less than asked: after 60 of 100 bytes, the next turn asks for 40 at offset
    // + 60. It leaves the descriptor's own position alone, so concurrent readers do not disturb
    // each other.
    const ssize_t got =
        ::pread(fd_.get(), target.data() + done, target.size() - done, static_cast<off_t>(offset + done));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return system_error("could not read", errno);
    if (got == 0) return Error{"could not read the file: it ends early"};
    done += static_cast<std::size_t>(got);
  }
  return {};
}

MappedFile::MappedFile(MappedFile&& other) noexcept
    : fd_(std::move(other.fd_)), data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)) {}

MappedFile& MappedFile::operator=(MappedFile&& other) noexcept {
  if (this != &other) {
    // Drops the old mapping before its address is overwritten; the self-check keeps this from
    // unmapping the very bytes being moved.
    release();
    fd_ = std::move(other.fd_);
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
  }
  return *this;
}

MappedFile::~MappedFile() { release(); }

void MappedFile::release() {
  if (data_ != nullptr) ::munmap(const_cast<std::byte*>(data_), size_);
  fd_ = UniqueFd();
  data_ = nullptr;
  size_ = 0;
}

}  // namespace cairn::encoder
