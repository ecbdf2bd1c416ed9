/*
 * Moves the envelope between its parsed form and one credential entry, passing store and parser
 * errors on unchanged.
 */
#include "crypto/key_envelope_store.h"

#include <variant>

namespace cairn::crypto {

Result<std::optional<MasterKeyEnvelope>> load_key_envelope(platform::CredentialStore& store) {
  platform::CredentialRead read = store.read(kEnvelopeService, kEnvelopeUser);
  if (const auto* failure = std::get_if<Error>(&read)) return *failure;
  if (std::holds_alternative<platform::CredentialAbsent>(read)) return std::optional<MasterKeyEnvelope>();
  // Failure and absence are ruled out above, so the secret is expected here; std::get would throw
  // on another alternative.
  auto envelope = parse_master_key_envelope(std::get<platform::SecretText>(read).view());
  if (!envelope.has_value()) return envelope.error();
  return std::optional<MasterKeyEnvelope>(std::move(envelope).value());
}

Result<void> store_key_envelope(platform::CredentialStore& store, const MasterKeyEnvelope& envelope) {
  return store.write(kEnvelopeService, kEnvelopeUser, serialize_master_key_envelope(envelope));
}

}  // namespace cairn::crypto
