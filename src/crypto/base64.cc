/*
 * Passes decoded bytes through unchanged and wraps a reader error in this module's localized
 * message.
 */
#include "crypto/base64.h"

#include "crypto/messages.h"

namespace cairn::crypto {

Result<std::vector<unsigned char>> decode_base64(std::string_view text) {
  auto bytes = read_base64(text);
  if (!bytes.has_value()) return localized_error(kInvalidBase64Text, bytes.error());
  return bytes;
}

}  // namespace cairn::crypto
