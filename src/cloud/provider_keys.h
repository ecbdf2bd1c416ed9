#pragma once

// The user's API key for each provider, kept in the desktop's credential store (service "cairn-note",
// user "cloud-ai-{id}-api-key") and never in a file of ours. The key is read anew for every chat or
// model list, never cached. Blocking on the store; any thread.

#include <string>
#include <string_view>

#include "base/result.h"
#include "cloud/provider.h"
#include "platform/credential_store.h"

namespace cairn::cloud {

inline constexpr std::string_view kProviderKeyService = "cairn-note";

// "cloud-ai-{id}-api-key"
std::string provider_key_user(Provider provider);

// Stores the key trimmed of white space, replacing an earlier one. A key of under 20 or over 300 bytes,
// or with white space or a control character inside, is refused with "Det ligner ikke en gyldig
// API-nøgle.".
Result<void> set_provider_key(platform::CredentialStore& store, Provider provider, std::string_view key);

// Removes the key; having none is no failure.
Result<void> clear_provider_key(platform::CredentialStore& store, Provider provider);

// Whether a key with a visible character is stored.
Result<bool> provider_key_status(platform::CredentialStore& store, Provider provider);

// The stored key, or "Der er ikke gemt nogen {provider}-nøgle. Gem en under AI-nøgle." when there is
// none, it is blank or the store fails. A stored key with white space or a control character (written
// by another program) is refused like a bad key, since it would add header lines of its own.
Result<platform::SecretText> read_provider_key(platform::CredentialStore& store, Provider provider);

// Whether the key has only characters a request header may carry: no white space, no control
// character.
bool is_plain_key(std::string_view key);

}  // namespace cairn::cloud
