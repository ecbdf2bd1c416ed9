#include "semantic/sha256.h"

#include <sodium.h>

#include <array>

namespace cairn::semantic {

std::string sha256_hex(std::string_view bytes) {
  // libsodium picks its fastest implementation once, before the first use; the call is thread-safe and a
  // plain int needs no destruction at exit.
  [[maybe_unused]] static const int sodium_ready = sodium_init();

  std::array<unsigned char, crypto_hash_sha256_BYTES> digest{};
  crypto_hash_sha256(digest.data(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());

  constexpr std::string_view kDigits = "0123456789abcdef";
  std::string hex;
  hex.reserve(digest.size() * 2);
  for (const unsigned char byte : digest) {
    hex.push_back(kDigits[byte >> 4]);
    hex.push_back(kDigits[byte & 0x0F]);
  }
  return hex;
}

}  // namespace cairn::semantic
