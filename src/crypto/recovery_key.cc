#include "crypto/recovery_key.h"

#include <array>
#include <cstdint>

#include "base/text.h"
#include "crypto/messages.h"

namespace cairn::crypto {
namespace {

constexpr std::string_view kAlphabet = "0123456789ABCDEFGHJKMNPQRSTVWXYZ";
constexpr std::size_t kGroupSymbols = 5;
constexpr int kNotSymbol = -1;

constexpr std::array<int, 256> kSymbolValues = [] {
  std::array<int, 256> values{};
  values.fill(kNotSymbol);
  for (std::size_t i = 0; i < kAlphabet.size(); ++i) values[static_cast<unsigned char>(kAlphabet[i])] = int(i);
  return values;
}();

// Wipes a text that held the typed key once it goes out of scope.
class WipedText {
 public:
  explicit WipedText(std::string text) : text_(std::move(text)) {}
  ~WipedText() { wipe_text(text_); }
  WipedText(const WipedText&) = delete;
  WipedText& operator=(const WipedText&) = delete;
  const std::string& text() const { return text_; }

 private:
  std::string text_;
};

}  // namespace

std::string format_recovery_key(std::span<const unsigned char> bytes) {
  std::string symbols;
  symbols.reserve((bytes.size() * 8 + 4) / 5);
  std::uint32_t accumulator = 0;  // only the low bits matter
  int bit_count = 0;
  for (const unsigned char byte : bytes) {
    accumulator = (accumulator << 8) | byte;
    bit_count += 8;
    while (bit_count >= 5) {
      bit_count -= 5;
      symbols.push_back(kAlphabet[(accumulator >> bit_count) & 31]);
    }
  }
  if (bit_count > 0) symbols.push_back(kAlphabet[(accumulator << (5 - bit_count)) & 31]);
  std::string text;
  for (const std::string& group : group_recovery_symbols(symbols, kGroupSymbols)) {
    if (!text.empty()) text.push_back('-');
    text.append(group);
  }
  wipe_text(symbols);
  return text;
}

std::vector<std::string> group_recovery_symbols(std::string_view symbols, std::size_t size) {
  std::vector<std::string> groups;
  for (std::size_t start = 0; start < symbols.size(); start += size) {
    groups.emplace_back(symbols.substr(start, size));
  }
  return groups;
}

std::string normalize_recovery_key_input(std::string_view text) {
  std::string kept;
  kept.reserve(text.size());
  for (std::size_t offset = 0; offset < text.size();) {
    const std::size_t start = offset;
    const char32_t cp = decode_next(text, offset);
    if (cp == U'-' || is_white_space(cp)) continue;
    kept.append(text.substr(start, offset - start));
  }
  return kept;
}

Result<Key32> decode_recovery_key(std::string_view text) {
  const WipedText upper(to_upper(text));
  // Every character is tested before the length, so a short text with a refused character fails
  // with the character text.
  for (const char c : upper.text()) {
    if (kSymbolValues[static_cast<unsigned char>(c)] == kNotSymbol) return localized_error(kRecoveryKeyCharacterText);
  }
  // Each symbol adds five bits and a byte is complete at every eighth bit, so n symbols make
  // floor(5n / 8) bytes; only 52 make 32.
  if (upper.text().size() * 5 / 8 != kKeyBytes) return localized_error(kRecoveryKeyLengthText);
  Key32 key;
  std::size_t written = 0;
  std::uint32_t accumulator = 0;
  int bit_count = 0;
  for (const char c : upper.text()) {
    accumulator = (accumulator << 5) | static_cast<std::uint32_t>(kSymbolValues[static_cast<unsigned char>(c)]);
    if (bit_count < 3) {
      bit_count += 5;
    } else {
      key.data()[written++] = static_cast<unsigned char>((accumulator >> (bit_count - 3)) & 255);
      bit_count -= 3;
    }
  }
  return key;
}

}  // namespace cairn::crypto
