#pragma once

// A read-only memory map of a whole file, whose bytes are used in place, and the open file itself for
// reading single ranges without touching the mapping. Owns both; move-only; any thread may read.

#include <cstddef>
#include <filesystem>
#include <span>
#include <utility>

#include "base/result.h"
#include "base/unique_fd.h"

namespace cairn::encoder {

class MappedFile {
 public:
  // Fails with "could not open the file: <reason>" and the like (callers name the file); an empty
  // file maps to no bytes.
  static Result<MappedFile> open(const std::filesystem::path& path);

  MappedFile(MappedFile&& other) noexcept;
  MappedFile& operator=(MappedFile&& other) noexcept;
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;
  ~MappedFile();

  std::span<const std::byte> bytes() const { return {data_, size_}; }

  // Copies the file's bytes [offset, offset + target.size()) into `target` with a plain read, which
  // brings in no more of the file than asked. Fails with "could not read the file: <reason>".
  Result<void> read_at(std::size_t offset, std::span<std::byte> target) const;

 private:
  MappedFile(UniqueFd fd, const std::byte* data, std::size_t size) : fd_(std::move(fd)), data_(data), size_(size) {}
  void release();

  UniqueFd fd_;
  const std::byte* data_ = nullptr;
  std::size_t size_ = 0;
};

}  // namespace cairn::encoder
