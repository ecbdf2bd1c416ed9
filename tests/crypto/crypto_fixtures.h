#pragma once

// Known inputs of the note-encryption tests: records made once with fixed keys and nonces (master key
// 11×32, password "correct horse", salt 33×16, recovery key 55×32, data key 22×32), which the tests
// must open, since every real seal draws a fresh nonce.

#include <array>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "base/language.h"
#include "crypto/secret_bytes.h"

namespace cairn::crypto {

inline constexpr std::string_view kKnownEnvelope =
    R"({"version":1,"password_salt":"MzMzMzMzMzMzMzMzMzMzMw==",)"
    R"("password_ciphertext":"WwOhiWh3QyXbmPMWM0HYz8c78pSvKTT3/9Bj7vbbOM3ysQvPO8xCqN12HuDIB85K",)"
    R"("password_nonce":"RERERERERERERERERERERERERERERERE",)"
    R"("recovery_ciphertext":"pjfovGdFROHU/GH+W0ZMKCGx6FvatHMip2Tg8jVt8liQe1pv0An0wLi3p5ChPe9N",)"
    R"("recovery_nonce":"ZmZmZmZmZmZmZmZmZmZmZmZmZmZmZmZm"})";
inline constexpr std::string_view kKnownPassword = "correct horse";
inline constexpr std::string_view kKnownRecoveryKey = "ANANA-NANAN-ANANA-NANAN-ANANA-NANAN-ANANA-NANAN-ANANA-NANAN-AG";

// "hej" sealed for note "n1".
inline constexpr std::string_view kKnownPayloadCiphertext = "ljtIbdFndye6fYL1X7zswm06Pg==";
inline constexpr std::string_view kKnownPayloadNonce = "iIiIiIiIiIiIiIiIiIiIiIiIiIiIiIiI";
inline constexpr std::string_view kKnownPayloadWrappedDek =
    "2m1eGBK7B5zmWfnOp/W8dFoP46Itg6Y+ztToS8nvKq0BmUJKuqgO2Pkcr0hu/8jO";
inline constexpr std::string_view kKnownPayloadWrappedDekNonce = "d3d3d3d3d3d3d3d3d3d3d3d3d3d3d3d3";

inline std::vector<unsigned char> hex_bytes(std::string_view hex) {
  std::vector<unsigned char> bytes;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    bytes.push_back(static_cast<unsigned char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  }
  return bytes;
}

inline std::vector<unsigned char> repeated(unsigned char byte, std::size_t count) {
  return std::vector<unsigned char>(count, byte);
}

inline Key32 key_of(unsigned char byte) {
  std::array<unsigned char, kKeyBytes> bytes;
  bytes.fill(byte);
  return Key32(bytes);
}

// Switches the message language for one test and back to English at its end.
class LanguageScope {
 public:
  explicit LanguageScope(std::string_view language) { set_language(language); }
  ~LanguageScope() { set_language("en"); }
  LanguageScope(const LanguageScope&) = delete;
  LanguageScope& operator=(const LanguageScope&) = delete;
};

}  // namespace cairn::crypto
