#include "vault/utf8_defect.h"

namespace cairn::vault {
namespace {

bool in(unsigned char byte, unsigned char low, unsigned char high) { return byte >= low && byte <= high; }

}  // namespace

std::optional<std::string> utf8_defect(std::span<const unsigned char> bytes) {
  const std::size_t n = bytes.size();
  for (std::size_t i = 0; i < n;) {
    const unsigned char first = bytes[i];
    if (first < 0x80) {
      ++i;
      continue;
    }
    // The accepted range of the second byte depends on the first, which rules out overlong forms,
    // surrogates and values above U+10FFFF; later bytes are plain continuation bytes.
    std::size_t width = 0;
    unsigned char second_low = 0x80, second_high = 0xBF;
    if (in(first, 0xC2, 0xDF)) {
      width = 2;
    } else if (in(first, 0xE0, 0xEF)) {
      width = 3;
      if (first == 0xE0) second_low = 0xA0;
      if (first == 0xED) second_high = 0x9F;
    } else if (in(first, 0xF0, 0xF4)) {
      width = 4;
      if (first == 0xF0) second_low = 0x90;
      if (first == 0xF4) second_high = 0x8F;
    }
    const auto invalid = [i](std::size_t length) {
      return "invalid utf-8 sequence of " + std::to_string(length) + " bytes from index " + std::to_string(i);
    };
    const auto incomplete = [i] { return "incomplete utf-8 byte sequence from index " + std::to_string(i); };
    if (width == 0) return invalid(1);
    for (std::size_t k = 1; k < width; ++k) {
      if (i + k >= n) return incomplete();
      const unsigned char low = k == 1 ? second_low : 0x80, high = k == 1 ? second_high : 0xBF;
      if (!in(bytes[i + k], low, high)) return invalid(k);
    }
    i += width;
  }
  return std::nullopt;
}

}  // namespace cairn::vault
