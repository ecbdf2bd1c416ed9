// The safetensors header is checked whole before any tensor is used: its length, its JSON, and every
// tensor's type, shape and byte range against the file.

#include "encoder/safetensors_file.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace cairn::encoder {
namespace {

// An 8-byte little-endian length (the header's own unless given), the header, then `data_bytes` zeros.
std::vector<std::byte> file_bytes(const std::string& header, std::size_t data_bytes,
                                  std::uint64_t stated_length = UINT64_MAX) {
  // UINT64_MAX stands for the header's real size, so it is the one length a case cannot state.
  const std::uint64_t length = stated_length == UINT64_MAX ? header.size() : stated_length;
  std::vector<std::byte> bytes;
  // Low byte first: 100 becomes 0x64 followed by seven zero bytes.
  for (int i = 0; i < 8; ++i) bytes.push_back(static_cast<std::byte>((length >> (8 * i)) & 0xff));
  for (const char c : header) bytes.push_back(static_cast<std::byte>(c));
  bytes.resize(bytes.size() + data_bytes);
  return bytes;
}

TEST(SafetensorsHeader, ReadsEachTensorsTypeShapeAndRangeAndSkipsMetadata) {
  // The entries are listed out of data order, yet their ranges fill the 34 bytes without a gap:
  // `a` is one I64 in [0, 8], `b` is six F32 in [8, 32], 24 bytes, and `s` is one F16 in [32, 34],
  // since an empty shape means a single element.
  const auto bytes = file_bytes(
      R"({"__metadata__":{"format":"pt"},"b":{"dtype":"F32","shape":[2,3],"data_offsets":[8,32]},)"
      R"("a":{"dtype":"I64","shape":[1],"data_offsets":[0,8]},"s":{"dtype":"F16","shape":[],"data_offsets":[32,34]}})",
      34);
  auto header = parse_safetensors_header(bytes);
  ASSERT_TRUE(header.has_value()) << header.error().message;
  ASSERT_EQ(header->tensors.size(), 3u);
  const auto& b = header->tensors.at("b");
  EXPECT_EQ(b.dtype, "F32");
  EXPECT_EQ(b.shape, (std::vector<std::size_t>{2, 3}));
  // Offsets are kept as the header gives them, counted from data_start and not from the start of
  // the file.
  EXPECT_EQ(b.begin, 8u);
  EXPECT_EQ(b.end, 32u);
  EXPECT_EQ(header->tensors.at("s").shape, std::vector<std::size_t>{});
  // The data starts right after the 8 length bytes and the header.
  EXPECT_EQ(header->data_start, bytes.size() - 34);
}

TEST(SafetensorsHeader, RefusesAFileThatDoesNotHoldWhatItsHeaderSays) {
  // Wraps one entry as the sole tensor `a`, so `5` becomes `{"a":5}`.
  const auto tensor = [](const std::string& entry) { return R"({"a":)" + entry + "}"; };
  // Where a case breaks two rules, the expected text pins which check answers: a length of 2^40
  // also runs past the end, yet it is called too large. 4611686018427387904 is 2^62, so times 8 it
  // is 2^65 and wraps to 0 in 64 bits; the size has to be computed with overflow caught, or the
  // shape would seem to take no bytes. The million brackets go deeper than a recursive parser's
  // stack is likely to bear, so the depth needs a limit of its own.
  struct {
    const char* name;
    std::vector<std::byte> bytes;
    std::string error;
  } const cases[] = {
      {"shorter than the length field", std::vector<std::byte>(5),
       "the file is shorter than the 8 bytes of its header length"},
      {"header length past the end", file_bytes("{}", 10, 100), "the header length 100 runs past the end of the file"},
      {"absurd header length", file_bytes("{}", 0, 1ull << 40), "the header length 1099511627776 is too large"},
      {"header cut short", file_bytes(R"({"a":{"dtype":"F32")", 0), "the header is not valid JSON"},
      {"header nested a million levels deep",
       file_bytes(R"({"__metadata__":)" + std::string(1'000'000, '[') + std::string(1'000'000, ']') + "}", 0),
       "the header is not valid JSON: nested deeper than 512 levels"},
      {"header not an object", file_bytes("[1,2]", 0), "the header is not a JSON object"},
      {"entry not an object", file_bytes(tensor("5"), 0), "tensor `a`: not a JSON object"},
      {"no type", file_bytes(tensor(R"({"shape":[1],"data_offsets":[0,4]})"), 4), "tensor `a`: missing field `dtype`"},
      {"no shape", file_bytes(tensor(R"({"dtype":"F32","data_offsets":[0,4]})"), 4),
       "tensor `a`: missing field `shape`"},
      {"no offsets", file_bytes(tensor(R"({"dtype":"F32","shape":[1]})"), 4),
       "tensor `a`: missing field `data_offsets`"},
      {"unknown type", file_bytes(tensor(R"({"dtype":"Q4","shape":[1],"data_offsets":[0,4]})"), 4),
       "tensor `a`: unknown dtype `Q4`"},
      {"negative dimension", file_bytes(tensor(R"({"dtype":"F32","shape":[-1],"data_offsets":[0,4]})"), 4),
       "tensor `a`: `shape` holds a value that is not a non-negative integer"},
      {"one offset", file_bytes(tensor(R"({"dtype":"F32","shape":[1],"data_offsets":[4]})"), 4),
       "tensor `a`: `data_offsets` is not a list of two offsets"},
      {"reversed offsets", file_bytes(tensor(R"({"dtype":"F32","shape":[1],"data_offsets":[4,0]})"), 4),
       "tensor `a`: data offsets [4, 0] are reversed"},
      {"range past the end", file_bytes(tensor(R"({"dtype":"F32","shape":[2],"data_offsets":[0,8]})"), 4),
       "tensor `a`: data offsets [0, 8] run past the end of the file (4 bytes of data)"},
      {"shape larger than its range", file_bytes(tensor(R"({"dtype":"F32","shape":[2],"data_offsets":[0,4]})"), 4),
       "tensor `a`: shape [2] of F32 takes 8 bytes, its data offsets span 4"},
      {"shape beyond any size",
       file_bytes(tensor(R"({"dtype":"F32","shape":[4611686018427387904,8],"data_offsets":[0,4]})"), 4),
       "tensor `a`: shape [4611686018427387904, 8] of F32 takes more than the file, its data offsets span 4"},
      {"data past the last tensor", file_bytes(tensor(R"({"dtype":"F32","shape":[1],"data_offsets":[0,4]})"), 6),
       "the file holds 6 bytes of data, its header describes 4"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto header = parse_safetensors_header(c.bytes);
    ASSERT_FALSE(header.has_value());
    // The message is compared whole, so a change of wording in the parser has to be made here as
    // well.
    EXPECT_EQ(header.error().message, c.error);
  }
}

}  // namespace
}  // namespace cairn::encoder
