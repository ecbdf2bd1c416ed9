/*
 * Converts the envelope and the payload between structs and JSON. Writing inserts the members in a
 * fixed order into an ordered_json; reading goes through the record reader with a shape that gives
 * the keys, and the texts come back by position. The key lists and the indexes in the parse
 * functions must therefore change together.
 */
#include "crypto/records.h"

#include <array>

#include "crypto/record_reader.h"

namespace cairn::crypto {
namespace {

// The order also defines the array form of the record, so moving a key changes how stored arrays
// are read.
constexpr std::array<std::string_view, 6> kEnvelopeKeys = {
    "version", "password_salt", "password_ciphertext", "password_nonce", "recovery_ciphertext", "recovery_nonce"};
constexpr std::array<std::string_view, 5> kPayloadKeys = {"version", "ciphertext", "nonce", "wrappedDek",
                                                          "wrappedDekNonce"};

// A shape merely views its key list, so the list has to outlive it, as these constants do.
constexpr RecordShape kEnvelopeShape{"MasterKeyEnvelope", kEnvelopeKeys};
constexpr RecordShape kPayloadShape{"EncryptedPayload", kPayloadKeys};

// The records hold base64 texts, or texts read back from a stored record, so they are always valid
// UTF-8; the replacing handler only keeps the writer from ever throwing.
std::string compact(const ordered_json& value) {
  // An indent of -1 writes everything on one line without spaces, and false leaves non-ASCII
  // characters unescaped.
  return value.dump(-1, ' ', false, ordered_json::error_handler_t::replace);
}

ordered_json envelope_json(const MasterKeyEnvelope& envelope) {
  ordered_json value = ordered_json::object();
  value["version"] = envelope.version;
  value["password_salt"] = envelope.password_salt;
  value["password_ciphertext"] = envelope.password_ciphertext;
  value["password_nonce"] = envelope.password_nonce;
  value["recovery_ciphertext"] = envelope.recovery_ciphertext;
  value["recovery_nonce"] = envelope.recovery_nonce;
  return value;
}

}  // namespace

std::string serialize_master_key_envelope(const MasterKeyEnvelope& envelope) {
  return compact(envelope_json(envelope));
}

Result<MasterKeyEnvelope> parse_master_key_envelope(std::string_view text) {
  auto fields = read_record_text(text, kEnvelopeShape);
  if (!fields.has_value()) return fields.error();
  // The six keys of the shape guarantee five texts here, the version being kept apart, so texts[0]
  // is the salt.
  auto& texts = fields->texts;
  return MasterKeyEnvelope{
      .version = fields->version,
      .password_salt = std::move(texts[0]),
      .password_ciphertext = std::move(texts[1]),
      .password_nonce = std::move(texts[2]),
      .recovery_ciphertext = std::move(texts[3]),
      .recovery_nonce = std::move(texts[4]),
  };
}

ordered_json encrypted_payload_json(const EncryptedPayload& payload) {
  ordered_json value = ordered_json::object();
  value["version"] = payload.version;
  value["ciphertext"] = payload.ciphertext;
  value["nonce"] = payload.nonce;
  value["wrappedDek"] = payload.wrapped_dek;
  value["wrappedDekNonce"] = payload.wrapped_dek_nonce;
  return value;
}

std::string serialize_encrypted_payload(const EncryptedPayload& payload) {
  return compact(encrypted_payload_json(payload));
}

Result<EncryptedPayload> parse_encrypted_payload(const json& value) {
  // The value is already parsed, so these messages carry no line or column, unlike those for the
  // envelope.
  auto fields = read_record(value, kPayloadShape);
  if (!fields.has_value()) return fields.error();
  auto& texts = fields->texts;
  return EncryptedPayload{
      .version = fields->version,
      .ciphertext = std::move(texts[0]),
      .nonce = std::move(texts[1]),
      .wrapped_dek = std::move(texts[2]),
      .wrapped_dek_nonce = std::move(texts[3]),
  };
}

}  // namespace cairn::crypto
