#pragma once

// The signatures of update packages. The build trusts one Ed25519 key, given as the base64 text of a
// two-line public-key file:
//   untrusted comment: <anything>
//   <base64 of "Ed", the 8-byte key id and the 32-byte public key>
// The manifest gives each package's signature as the base64 text of a four-line signature file:
//   untrusted comment: <anything>
//   <base64 of the algorithm, the 8-byte key id and the 64-byte signature>
//   trusted comment: <text>
//   <base64 of the 64-byte signature over the signature bytes followed by the trusted comment's text>
// The algorithm "Ed" signs the package itself, "ED" signs its 64-byte BLAKE2b hash (what signing tools
// do for large files). A signature counts only when its key id is the trusted key's, both signatures
// verify, and so the trusted comment is the signer's as well. Lines may end in "\r\n".
// Pure functions; any thread.

#include <array>
#include <string_view>

#include "base/result.h"

namespace cairn::updater {

struct UpdateKey {
  std::array<unsigned char, 8> key_id{};
  std::array<unsigned char, 32> public_key{};
};

// Fails with a reason from updater_messages.h.
Result<UpdateKey> read_update_key(std::string_view base64_key_file);

// Fails with kUpdaterBadSignatureText and the reason.
Result<void> verify_update_package(std::string_view package, std::string_view base64_signature_file,
                                   const UpdateKey& key);

}  // namespace cairn::updater
