#pragma once

// A safetensors file: an 8-byte little-endian header length, a JSON header that names each tensor with
// its element type, shape and byte range, then the raw little-endian tensor bytes. The header is
// checked whole before any tensor is used: every range must lie inside the file and match its shape.
// The file is memory-mapped and tensors are views into it. Move-only; read from any thread.

#include <cstddef>
#include <filesystem>
#include <functional>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "encoder/encoder_mapped_file.h"

namespace cairn::encoder {

struct TensorEntry {
  std::string dtype;  // "F32", "F16", "I64", ...
  std::vector<std::size_t> shape;
  std::size_t begin = 0;  // byte range in the data that follows the header
  std::size_t end = 0;
};

using TensorTable = std::map<std::string, TensorEntry, std::less<>>;

// The tensors a whole file declares, and where its data starts; the data must end where the last
// tensor ends. Fails with a text such as "the header length 4096 runs past the end of the file",
// "tensor `a.weight`: shape [2, 3] of F32 takes 24 bytes, its data offsets span 20" or
// "the file holds 40 bytes of data, its header describes 24".
struct SafetensorsHeader {
  TensorTable tensors;
  std::size_t data_start = 0;
};
Result<SafetensorsHeader> parse_safetensors_header(std::span<const std::byte> file_bytes);

class SafetensorsFile {
 public:
  // Fails with the mapping's or the header's error text; callers name the file.
  static Result<SafetensorsFile> open(const std::filesystem::path& path);

  const TensorTable& tensors() const { return header_.tensors; }
  const TensorEntry* find(std::string_view name) const;
  // The tensor's bytes, not necessarily aligned for its element type.
  std::span<const std::byte> bytes(const TensorEntry& entry) const;
  // Copies bytes [offset, offset + target.size()) of the tensor (within it) with a plain read.
  Result<void> read(const TensorEntry& entry, std::size_t offset, std::span<std::byte> target) const;

 private:
  SafetensorsFile(MappedFile file, SafetensorsHeader header) : file_(std::move(file)), header_(std::move(header)) {}

  MappedFile file_;
  SafetensorsHeader header_;
};

// Bytes per element of a safetensors element type; 0 for an unknown one.
std::size_t dtype_bytes(std::string_view dtype);

// "[2, 3]", as errors show shapes.
std::string shape_text(std::span<const std::size_t> shape);

}  // namespace cairn::encoder
