#pragma once

// The two stored records of note encryption. The MasterKeyEnvelope holds the master key sealed twice
// — under the password-derived key and under the recovery key — with the password salt; it is the
// only persistent state of note encryption and lives in the credential store. The EncryptedPayload
// is one sealed note, kept by the page inside the note and sent back to be opened. Both carry byte
// strings as base64 texts, kept exactly as read and decoded only where a command needs them; lengths
// are never checked on reading (a wrong one fails later, when the bytes are used).
// Plain values and pure functions; any thread.

#include <cstdint>
#include <string>
#include <string_view>

#include "base/json_read.h"
#include "base/result.h"
#include "crypto/key_sealing.h"

namespace cairn::crypto {

struct MasterKeyEnvelope {
  std::uint8_t version = kFormatVersion;
  std::string password_salt;        // 16 bytes when made here
  std::string password_ciphertext;  // the master key sealed under the password-derived key
  std::string password_nonce;
  std::string recovery_ciphertext;  // the master key sealed under the recovery key
  std::string recovery_nonce;

  bool operator==(const MasterKeyEnvelope&) const = default;
};

struct EncryptedPayload {
  std::uint8_t version = kFormatVersion;  // carried, never consulted
  std::string ciphertext;                 // the note's text sealed under the data key
  std::string nonce;
  std::string wrapped_dek;  // the data key sealed under the master key
  std::string wrapped_dek_nonce;

  bool operator==(const EncryptedPayload&) const = default;
};

// Compact JSON, members in declared order: version, password_salt, password_ciphertext,
// password_nonce, recovery_ciphertext, recovery_nonce (snake_case keys). A fresh envelope is 338
// characters.
std::string serialize_master_key_envelope(const MasterKeyEnvelope& envelope);

// The envelope from its stored text; the messages are the record reader's, with their position.
Result<MasterKeyEnvelope> parse_master_key_envelope(std::string_view text);

// Members in declared order: version, ciphertext, nonce, wrappedDek, wrappedDekNonce (camelCase).
ordered_json encrypted_payload_json(const EncryptedPayload& payload);
std::string serialize_encrypted_payload(const EncryptedPayload& payload);

// The payload argument of the decrypt command, already parsed by the command reader.
Result<EncryptedPayload> parse_encrypted_payload(const json& value);

}  // namespace cairn::crypto
