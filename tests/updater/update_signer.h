#pragma once

// A signing key made for one test, and the texts a maker's signing tool writes with it: the base64
// public-key file the build trusts and the base64 signature file of a package. Written out here line by
// line from the file layout, independently of the updater's reader.

#include <sodium.h>

#include <array>
#include <cstdlib>
#include <string>
#include <string_view>

namespace cairn::testing {

inline std::string to_base64(std::string_view bytes) {
  std::string text(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(text.data(), text.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  text.resize(text.size() - 1);  // the terminating zero
  return text;
}

inline std::string from_base64(std::string_view text) {
  std::string bytes(text.size(), '\0');
  std::size_t length = 0;
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(bytes.data()), bytes.size(), text.data(), text.size(), nullptr,
                        &length, nullptr, sodium_base64_VARIANT_ORIGINAL) != 0) {
    std::abort();
  }
  bytes.resize(length);
  return bytes;
}

class UpdateSigner {
 public:
  // A fresh key pair; `key_id` names it in the files.
  explicit UpdateSigner(std::string_view key_id = "\x01\x02\x03\x04\x05\x06\x07\x08") : key_id_(key_id) {
    if (sodium_init() < 0) std::abort();
    crypto_sign_keypair(public_key_.data(), secret_key_.data());
  }

  // A signer with this key id but another key, as a forger who copied the id would have.
  UpdateSigner with_same_id() const { return UpdateSigner(key_id_); }

  // The setting: base64 of "untrusted comment: ...\n" and base64("Ed" + key id + public key) + "\n".
  std::string public_key_setting() const {
    const std::string key_line = to_base64("Ed" + key_id_ + bytes(public_key_));
    return to_base64("untrusted comment: test update key\n" + key_line + "\n");
  }

  // The manifest's signature text for `package`. "Ed" signs the package, "ED" its BLAKE2b-512 hash.
  std::string signature_of(std::string_view package, std::string_view algorithm = "Ed",
                           std::string_view trusted_comment = "timestamp:1700000000\tfile:package") const {
    std::string message(package);
    if (algorithm == "ED") {
      std::array<unsigned char, 64> hash{};
      crypto_generichash(hash.data(), hash.size(), reinterpret_cast<const unsigned char*>(package.data()),
                         package.size(), nullptr, 0);
      message = bytes(hash);
    }
    const std::string signature = sign(message);
    const std::string comment_signature = sign(signature + std::string(trusted_comment));
    return to_base64("untrusted comment: signature from test key\n" +
                     to_base64(std::string(algorithm) + key_id_ + signature) +
                     "\ntrusted comment: " + std::string(trusted_comment) + "\n" + to_base64(comment_signature) + "\n");
  }

 private:
  template <std::size_t N>
  static std::string bytes(const std::array<unsigned char, N>& data) {
    return std::string(reinterpret_cast<const char*>(data.data()), N);
  }

  std::string sign(std::string_view message) const {
    std::array<unsigned char, crypto_sign_BYTES> signature{};
    crypto_sign_detached(signature.data(), nullptr, reinterpret_cast<const unsigned char*>(message.data()),
                         message.size(), secret_key_.data());
    return bytes(signature);
  }

  std::string key_id_;
  std::array<unsigned char, crypto_sign_PUBLICKEYBYTES> public_key_{};
  std::array<unsigned char, crypto_sign_SECRETKEYBYTES> secret_key_{};
};

}  // namespace cairn::testing
