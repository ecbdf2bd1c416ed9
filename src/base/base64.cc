/*
 * Writes base64 through libsodium and reads it back with a decoder of its own that reports one
 * defect and stops. read_base64_bytes turns the groups before the last into bytes as it goes, but
 * first sorts the last group into symbols and "=" and checks it; only then do its symbols reach
 * the Decoder. A defect travels as a plain value until read_base64 has base64_defect_error put it
 * into words.
 */
#include "base/base64.h"

#include <sodium.h>

#include <array>
#include <cstdint>
#include <string>
#include <utility>

namespace cairn {
namespace {

constexpr int kNotInAlphabet = -1;

// Has an entry for each of the 256 byte values, so a lookup needs no range check. "=" has no value
// here either, so the reader must test for it wherever it is allowed.
constexpr std::array<int, 256> kSymbolValues = [] {
  std::array<int, 256> values{};
  values.fill(kNotInAlphabet);
  constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  for (std::size_t i = 0; i < kAlphabet.size(); ++i) values[static_cast<unsigned char>(kAlphabet[i])] = int(i);
  return values;
}();

// The cast matters where char is signed: a byte such as 0xE9 would otherwise be a negative index.
int symbol_value(char c) { return kSymbolValues[static_cast<unsigned char>(c)]; }

Base64Defect invalid_symbol(char c, std::size_t offset) {
  return {Base64Defect::Kind::kInvalidSymbol, static_cast<unsigned char>(c), offset};
}

// Collects symbols four at a time into three bytes.
class Decoder {
 public:
  explicit Decoder(std::size_t max_bytes) { bytes_.reserve(max_bytes); }
  // Takes values 0 to 63 only; kNotInAlphabet would set every bit. For "TWFu", 19 and 22 make 12
  // bits holding 1238: the top eight give 77 ("M"), and the low four, 6, wait for the next symbol.
  void add(int value) {
    bits_ = (bits_ << 6) | static_cast<std::uint32_t>(value);
    bit_count_ += 6;
    if (bit_count_ >= 8) {
      bit_count_ -= 8;
      bytes_.push_back(static_cast<unsigned char>(bits_ >> bit_count_));
      bits_ &= (1u << bit_count_) - 1;
    }
  }
  // Bits that never filled a byte are dropped, so the caller must have checked that they are zero.
  std::vector<unsigned char> take() { return std::move(bytes_); }

 private:
  std::vector<unsigned char> bytes_;
  std::uint32_t bits_ = 0;
  int bit_count_ = 0;
};

}  // namespace

std::string encode_base64(std::span<const unsigned char> bytes) {
  // Three bytes give 5 (four symbols and the zero) and no bytes give 1, so the subtraction below
  // cannot wrap.
  const std::size_t length = sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  std::string text(length, '\0');
  sodium_bin2base64(text.data(), text.size(), bytes.data(), bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  text.resize(length - 1);  // the writer counts its terminating zero
  return text;
}

std::variant<std::vector<unsigned char>, Base64Defect> read_base64_bytes(std::string_view text) {
  const std::size_t n = text.size();
  if (n == 0) return std::vector<unsigned char>();
  // A lone symbol after the last full group is reported at once, before the body is looked at.
  if (n % 4 == 1 && text[n - 1] != '=' && symbol_value(text[n - 1]) == kNotInAlphabet) {
    return invalid_symbol(text[n - 1], n - 1);
  }
  // Every complete group but the last is body; the last group (1 to 4 bytes) may carry "=".
  const std::size_t body_length = n % 4 != 0 ? n - n % 4 : n - 4;
  // Three bytes for each group, a started one included, is an upper bound: "=" only makes the
  // result shorter.
  Decoder decoder((n + 3) / 4 * 3);
  for (std::size_t i = 0; i < body_length; ++i) {
    const int value = symbol_value(text[i]);
    // "=" fails here too, so "AA==AAAA" is refused at offset 2.
    if (value == kNotInAlphabet) return invalid_symbol(text[i], i);
    decoder.add(value);
  }
  std::size_t symbols = 0, padding = 0, first_padding = 0, last_symbol = 0;
  for (std::size_t i = body_length; i < n; ++i) {
    if (text[i] == '=') {
      // One byte needs two symbols, so "=" cannot stand in the first two places: "A===" is refused
      // at offset 1.
      if (i - body_length < 2) return invalid_symbol('=', i);
      if (padding == 0) first_padding = i;
      ++padding;
    } else if (padding > 0) {
      // In "AA=A" the blame falls on the "=" at offset 2, not on the symbol after it.
      return invalid_symbol('=', first_padding);
    } else if (symbol_value(text[i]) == kNotInAlphabet) {
      return invalid_symbol(text[i], i);
    } else {
      ++symbols;
      last_symbol = i;
    }
  }
  // "AAAAA" ends here with the count 5.
  if (symbols < 2) return Base64Defect{.kind = Base64Defect::Kind::kInvalidLength, .offset = body_length + symbols};
  // The sum is the size of the last group, so this refuses "AAA" and "AA=".
  if ((padding + symbols) % 4 != 0) return Base64Defect{.kind = Base64Defect::Kind::kInvalidPadding};
  // Two symbols carry one byte and four spare bits, three carry two bytes and two spare bits.
  const int spare_mask = symbols == 2 ? 0x0F : symbols == 3 ? 0x03 : 0;
  // "QQ==" passes because Q is 16, whose low four bits are zero; "QR==" fails because R is 17.
  // Without this, both would decode to the same byte.
  if ((symbol_value(text[last_symbol]) & spare_mask) != 0) {
    return Base64Defect{Base64Defect::Kind::kInvalidLastSymbol, static_cast<unsigned char>(text[last_symbol]),
                        last_symbol};
  }
  for (std::size_t i = body_length; i < body_length + symbols; ++i) decoder.add(symbol_value(text[i]));
  return decoder.take();
}

Error base64_defect_error(const Base64Defect& defect) {
  const auto named = [&](std::string_view what) {
    return Error{std::string(what) + " " + std::to_string(defect.byte) + ", offset " + std::to_string(defect.offset) +
                 "."};
  };
  switch (defect.kind) {
    case Base64Defect::Kind::kInvalidSymbol:
      return named("Invalid symbol");
    case Base64Defect::Kind::kInvalidLength:
      // Here offset holds a count of symbols, not a position.
      return Error{"Invalid input length: " + std::to_string(defect.offset)};
    case Base64Defect::Kind::kInvalidPadding:
      return Error{"Invalid padding"};
    case Base64Defect::Kind::kInvalidLastSymbol:
      return named("Invalid last symbol");
  }
  return Error{"Invalid padding"};
}

Result<std::vector<unsigned char>> read_base64(std::string_view text) {
  auto read = read_base64_bytes(text);
  if (auto* defect = std::get_if<Base64Defect>(&read)) return base64_defect_error(*defect);
  return std::get<std::vector<unsigned char>>(std::move(read));
}

}  // namespace cairn
