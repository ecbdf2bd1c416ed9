/*
 * Writes bytes as base64 with libsodium and reads them back through the shared strict reader,
 * rewording only that reader's errors.
 */
#include "vault/base64.h"

#include <sodium.h>

#include "vault/crypto_messages.h"

namespace cairn::vault {

std::string encode_base64(std::span<const unsigned char> bytes) {
  // Counts the terminating zero: 3 bytes give 4 characters and a length of 5.
  const std::size_t length = sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  std::string text(length, '\0');
  sodium_bin2base64(text.data(), text.size(), bytes.data(), bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  text.resize(length - 1);  // the writer counts its terminating zero
  return text;
}

Result<std::vector<unsigned char>> decode_base64(std::string_view text) {
  auto bytes = read_base64(text);
  if (!bytes.has_value()) return localized_error(kInvalidBase64Text, bytes.error());
  return bytes;
}

}  // namespace cairn::vault
