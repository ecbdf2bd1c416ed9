#pragma once

// The master-key envelope's entry in the credential store: service "zur.izavuredo.ravivev", user
// "master-key-envelope", secret = the envelope's compact JSON. Whether note encryption is configured
// is read from here by every command that needs it; nothing caches it. Calls block on the store;
// the crypto commands make them from the main thread.

#include <optional>
#include <string_view>

#include "base/result.h"
#include "crypto/records.h"
#include "platform/credential_store.h"

namespace cairn::crypto {

inline constexpr std::string_view kEnvelopeService = "zur.izavuredo.ravivev";
inline constexpr std::string_view kEnvelopeUser = "master-key-envelope";

// Absent only when the store has no entry. Any other store failure (a locked keyring among them) is
// the store's own text, and a secret that does not read as an envelope is the reader's text, both
// unprefixed: a damaged or unreadable entry is never taken for a missing one, and never removed.
Result<std::optional<MasterKeyEnvelope>> load_key_envelope(platform::CredentialStore& store);

// Creates or replaces the entry. On failure the store's text; nothing is retried or changed.
Result<void> store_key_envelope(platform::CredentialStore& store, const MasterKeyEnvelope& envelope);

}  // namespace cairn::crypto
