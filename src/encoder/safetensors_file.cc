/*
 * Reads the layout of a mapped tensor file and hands out its tensors as byte ranges. Parsing takes
 * the length prefix, then the JSON header, then one entry per tensor, where each range is compared
 * with the data size and with the size its shape and dtype imply. The first failure ends the parse
 * with an error, so a SafetensorsFile exists only with a fully checked header. Offsets in an entry
 * count from the start of the data, and the accessors add data_start to reach file positions.
 */
#include "encoder/safetensors_file.h"

#include <algorithm>
#include <cstdint>
#include <utility>

#include "base/json_parse.h"

namespace cairn::encoder {
namespace {

// Larger headers are refused before parsing, as the format's own readers do.
constexpr std::uint64_t kMaxHeaderBytes = 100'000'000;

// Needs at least 8 bytes. Going from byte 7 down to byte 0 leaves byte 0 lowest on a host of any
// endianness: bytes 10 01 00 00 00 00 00 00 (hex) give 1 after i = 1, then 1 * 256 + 16 = 272.
std::uint64_t read_le64(std::span<const std::byte> bytes) {
  std::uint64_t value = 0;
  for (int i = 7; i >= 0; --i) value = (value << 8) | static_cast<std::uint8_t>(bytes[static_cast<std::size_t>(i)]);
  return value;
}

// The error texts are fragments without a subject, because read_entry puts one after "`shape`
// holds a value that is ".
Result<std::size_t> read_index(const json& value) {
  // The JSON parser stores only non-negative whole numbers as unsigned, so -1, 2.0 and "2" all
  // stop here.
  if (!value.is_number_unsigned()) return Error{"not a non-negative integer"};
  const auto number = value.get<std::uint64_t>();
  // Matters where size_t is narrower than 64 bits; there the cast below would drop the high bits.
  if (number > SIZE_MAX) return Error{"too large"};
  return static_cast<std::size_t>(number);
}

Result<TensorEntry> read_entry(const json& value, std::size_t data_bytes) {
  if (!value.is_object()) return Error{"not a JSON object"};
  const auto dtype = value.find("dtype");
  const auto shape = value.find("shape");
  const auto offsets = value.find("data_offsets");
  if (dtype == value.end()) return Error{"missing field `dtype`"};
  if (shape == value.end()) return Error{"missing field `shape`"};
  if (offsets == value.end()) return Error{"missing field `data_offsets`"};
  if (!dtype->is_string()) return Error{"`dtype` is not a string"};

  TensorEntry entry;
  entry.dtype = dtype->get<std::string>();
  const std::size_t element_bytes = dtype_bytes(entry.dtype);
  // Zero is dtype_bytes' mark for an unknown name. Left in, it would make every shape come out as
  // 0 bytes.
  if (element_bytes == 0) return Error{"unknown dtype `" + entry.dtype + "`"};

  if (!shape->is_array()) return Error{"`shape` is not a list"};
  // The product starts at the element size, so an empty shape, a scalar, takes one element. F32
  // with shape [2, 3] goes 4, 8, 24; a dimension of 0 gives 0 bytes and needs begin == end.
  std::size_t byte_count = element_bytes;
  bool overflow = false;
  for (const auto& dimension : *shape) {
    auto size = read_index(dimension);
    if (!size.has_value()) return Error{"`shape` holds a value that is " + size.error().message};
    entry.shape.push_back(*size);
    // Once set, the flag short-circuits the multiplication, so a later product that fits cannot
    // hide an earlier overflow.
    overflow = overflow || __builtin_mul_overflow(byte_count, *size, &byte_count);
  }

  if (!offsets->is_array() || offsets->size() != 2) return Error{"`data_offsets` is not a list of two offsets"};
  auto begin = read_index((*offsets)[0]);
  auto end = read_index((*offsets)[1]);
  if (!begin.has_value() || !end.has_value()) return Error{"`data_offsets` is not a list of two offsets"};
  entry.begin = *begin;
  entry.end = *end;
  const std::string range = "[" + std::to_string(entry.begin) + ", " + std::to_string(entry.end) + "]";
  // Must come before the subtractions below, which are unsigned and would wrap to a huge span.
  // With begin <= end known, checking end alone against the data size bounds both.
  if (entry.begin > entry.end) return Error{"data offsets " + range + " are reversed"};
  if (entry.end > data_bytes) {
    return Error{"data offsets " + range + " run past the end of the file (" + std::to_string(data_bytes) +
                 " bytes of data)"};
  }
  // The overflow flag is tested as well because a wrapped product could happen to equal the span.
  if (overflow || byte_count != entry.end - entry.begin) {
    return Error{"shape " + shape_text(entry.shape) + " of " + entry.dtype + " takes " +
                 (overflow ? std::string("more than the file") : std::to_string(byte_count) + " bytes") +
                 ", its data offsets span " + std::to_string(entry.end - entry.begin)};
  }
  return entry;
}

}  // namespace

// Names match exactly, including case: "F32" gives 4, "f32" gives 0.
std::size_t dtype_bytes(std::string_view dtype) {
  static const std::pair<std::string_view, std::size_t> kSizes[] = {
      {"F64", 8}, {"F32", 4}, {"F16", 2}, {"BF16", 2}, {"I64", 8},  {"I32", 4},     {"I16", 2},    {"I8", 1},
      {"U64", 8}, {"U32", 4}, {"U16", 2}, {"U8", 1},   {"BOOL", 1}, {"F8_E4M3", 1}, {"F8_E5M2", 1}};
  for (const auto& [name, size] : kSizes) {
    if (name == dtype) return size;
  }
  return 0;
}

std::string shape_text(std::span<const std::size_t> shape) {
  std::string text = "[";
  for (std::size_t i = 0; i < shape.size(); ++i) {
    if (i > 0) text += ", ";
    text += std::to_string(shape[i]);
  }
  return text + "]";
}

Result<SafetensorsHeader> parse_safetensors_header(std::span<const std::byte> file_bytes) {
  // Guards both first(8) and the unsigned size() - 8 further down.
  if (file_bytes.size() < 8) return Error{"the file is shorter than the 8 bytes of its header length"};
  const std::uint64_t header_bytes = read_le64(file_bytes.first(8));
  if (header_bytes > kMaxHeaderBytes)
    return Error{"the header length " + std::to_string(header_bytes) + " is too large"};
  // Compares with what is left after the prefix. For a file of 108 bytes a header length of 100
  // passes, leaving no data, and 101 fails.
  if (header_bytes > file_bytes.size() - 8) {
    return Error{"the header length " + std::to_string(header_bytes) + " runs past the end of the file"};
  }
  const auto header = file_bytes.subspan(8, static_cast<std::size_t>(header_bytes));
  auto header_json = parse_json(std::string_view(reinterpret_cast<const char*>(header.data()), header.size()));
  if (!header_json.has_value()) {
    return unparsed_json_error("the header is not valid JSON", header_json.error());
  }
  const json parsed = std::move(header_json).value();
  if (!parsed.is_object()) return Error{"the header is not a JSON object"};

  SafetensorsHeader result;
  result.data_start = 8 + static_cast<std::size_t>(header_bytes);
  const std::size_t data_bytes = file_bytes.size() - result.data_start;
  std::size_t described_bytes = 0;
  for (const auto& [name, value] : parsed.items()) {
    // This key holds free-form notes about the file and has no dtype, shape or offsets, so
    // read_entry would reject it.
    if (name == "__metadata__") continue;
    auto entry = read_entry(value, data_bytes);
    if (!entry.has_value()) return with_cause("tensor `" + name + "`", entry.error());
    // Takes the maximum since entries need not come in offset order. Without tensors it stays 0,
    // and then only a file with no data passes the check below.
    described_bytes = std::max(described_bytes, entry->end);
    result.tensors.emplace(name, std::move(entry).value());
  }
  // Bytes past the last tensor mean the file is not the one its header was written for, e.g. two
  // downloads run together.
  if (described_bytes != data_bytes) {
    return Error{"the file holds " + std::to_string(data_bytes) + " bytes of data, its header describes " +
                 std::to_string(described_bytes)};
  }
  return result;
}

// The parsed header holds its own strings and numbers, not views into the mapping, so both can be
// moved into the result separately.
Result<SafetensorsFile> SafetensorsFile::open(const std::filesystem::path& path) {
  auto file = MappedFile::open(path);
  if (!file.has_value()) return file.error();
  auto header = parse_safetensors_header(file->bytes());
  if (!header.has_value()) return header.error();
  return SafetensorsFile(std::move(file).value(), std::move(header).value());
}

// Returns null for an unknown name; otherwise the pointer refers into this object's table. The
// table's transparent comparison lets a string_view be looked up without building a string.
const TensorEntry* SafetensorsFile::find(std::string_view name) const {
  const auto found = header_.tensors.find(name);
  return found == header_.tensors.end() ? nullptr : &found->second;
}

// The entry must come from this file's own table, since subspan does no bounds check. With
// data_start 108, begin 24 and end 48 the view is 24 bytes from file position 132.
std::span<const std::byte> SafetensorsFile::bytes(const TensorEntry& entry) const {
  return file_.bytes().subspan(header_.data_start + entry.begin, entry.end - entry.begin);
}

// With data_start 108 and begin 24, offset 8 reads from file position 140. A target longer than
// the rest of the tensor would run into the bytes after it.
Result<void> SafetensorsFile::read(const TensorEntry& entry, std::size_t offset, std::span<std::byte> target) const {
  return file_.read_at(header_.data_start + entry.begin + offset, target);
}

}  // namespace cairn::encoder
