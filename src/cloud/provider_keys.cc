/*
 * Keeps one key per provider in the credential store, all under one service name and told apart by
 * the user name from provider_key_user. Writing trims the key and then checks its length and
 * characters. Reading checks the characters again but does not trim, so a stored key with a space
 * at either end is refused.
 */
#include "cloud/provider_keys.h"

#include <variant>

#include "base/text.h"
#include "cloud/messages.h"

namespace cairn::cloud {
namespace {

// Both limits are inclusive and count bytes, not characters, of the trimmed key.
constexpr std::size_t kMinKeyBytes = 20;
constexpr std::size_t kMaxKeyBytes = 300;
constexpr std::string_view kNoKeyText = "Der er ikke gemt nogen {provider}-nøgle. Gem en under AI-nøgle.";

// Covers the control characters below the space, DEL (0x7F) and the range 0x80 to 0x9F, which a
// test on ASCII alone would let through.
bool is_control_character(char32_t cp) { return cp <= 0x1F || (cp >= 0x7F && cp <= 0x9F); }

Error no_key_error(Provider provider) {
  return Error{fill_message(kNoKeyText, {{"provider", provider_display_name(provider)}})};
}

bool has_visible_character(std::string_view text) { return !trim_white_space(text).empty(); }

}  // namespace

std::string provider_key_user(Provider provider) {
  return "cloud-ai-" + std::string(provider_id(provider)) + "-api-key";
}

bool is_plain_key(std::string_view key) {
  // Invalid UTF-8 is refused before anything is decoded. The loop header has no step because
  // decode_next moves `offset` on. An empty key passes, so callers have to rule that out
  // themselves.
  if (!is_valid_utf8(key)) return false;
  for (std::size_t offset = 0; offset < key.size();) {
    const char32_t cp = decode_next(key, offset);
    if (is_white_space(cp) || is_control_character(cp)) return false;
  }
  return true;
}

Result<void> set_provider_key(platform::CredentialStore& store, Provider provider, std::string_view key) {
  const std::string_view trimmed = trim_white_space(key);
  // Measured after trimming: 18 characters of ASCII with three spaces on each side come in as 24
  // bytes but are refused as 18.
  if (trimmed.size() < kMinKeyBytes || trimmed.size() > kMaxKeyBytes || !is_plain_key(trimmed)) {
    return Error{std::string(kInvalidKeyText)};
  }
  return store.write(kProviderKeyService, provider_key_user(provider), trimmed);
}

Result<void> clear_provider_key(platform::CredentialStore& store, Provider provider) {
  auto removed = store.remove(kProviderKeyService, provider_key_user(provider));
  if (!removed.has_value()) return removed.error();
  return {};
}

Result<bool> provider_key_status(platform::CredentialStore& store, Provider provider) {
  auto read = store.read(kProviderKeyService, provider_key_user(provider));
  // Here a store failure is passed on as an error, whereas read_provider_key reports it as a
  // missing key. A read that gives neither an error nor a secret means that no key is stored.
  if (auto* error = std::get_if<Error>(&read)) return std::move(*error);
  if (auto* secret = std::get_if<platform::SecretText>(&read)) return has_visible_character(secret->view());
  return false;
}

Result<platform::SecretText> read_provider_key(platform::CredentialStore& store, Provider provider) {
  auto read = store.read(kProviderKeyService, provider_key_user(provider));
  auto* secret = std::get_if<platform::SecretText>(&read);
  if (secret == nullptr || !has_visible_character(secret->view())) return no_key_error(provider);
  if (!is_plain_key(secret->view())) return Error{std::string(kInvalidKeyText)};
  return std::move(*secret);
}

}  // namespace cairn::cloud
