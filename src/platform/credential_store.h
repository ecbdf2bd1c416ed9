#pragma once

// The desktop's credential store: secrets kept under a service name and a user name (the master-key
// envelope of note encryption, the cloud providers' API keys). Reading tells three outcomes apart —
// no entry, the secret, or a failure in the store's own words — because an entry that exists but
// cannot be read (a locked keyring, no bus, no Secret Service) must never be taken for a missing one:
// a caller that then creates a fresh entry would overwrite the real one.
//
// The production store is the Secret Service over D-Bus (gnome-keyring) through libsecret; its calls
// block until the service answers, and any thread may call them. Unit tests use an in-memory fake
// behind the same interface.

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <variant>

#include "base/result.h"

namespace cairn::platform {

// A secret text in a buffer of its own that is overwritten with zeros when it is released. Move-only,
// so no stray copy is left behind; a moved-from SecretText is empty.
class SecretText {
 public:
  SecretText() = default;
  explicit SecretText(std::string_view text);
  ~SecretText();
  SecretText(SecretText&& other) noexcept;
  SecretText& operator=(SecretText&& other) noexcept;
  SecretText(const SecretText&) = delete;
  SecretText& operator=(const SecretText&) = delete;

  std::string_view view() const { return {bytes_.get(), size_}; }

 private:
  void wipe() noexcept;

  std::unique_ptr<char[]> bytes_;
  std::size_t size_ = 0;
};

// No entry under the service and user name.
struct CredentialAbsent {};

// Absent, the stored secret, or the store's failure text.
using CredentialRead = std::variant<CredentialAbsent, SecretText, Error>;

enum class CredentialRemoval { kRemoved, kNotFound };

// The store's own text for an entry that exists but stays locked (the user did not unlock the
// keyring, or no prompt could be shown).
inline constexpr std::string_view kLockedEntryText = "The keyring item is locked";

class CredentialStore {
 public:
  virtual ~CredentialStore() = default;

  virtual CredentialRead read(std::string_view service, std::string_view user) = 0;

  // Creates the entry or replaces its secret. On failure nothing is changed.
  virtual Result<void> write(std::string_view service, std::string_view user, std::string_view secret) = 0;

  // kNotFound when no entry matched; a store failure is an error, never kNotFound.
  virtual Result<CredentialRemoval> remove(std::string_view service, std::string_view user) = 0;
};

// The desktop session's Secret Service. Entries use the schema "zur.izavuredo.ravivev.Credential"
// with the string attributes "service" and "username", the label "<user>.<service>", and the secret
// as UTF-8 text in the default collection. Connecting happens on each call, so a store made before
// the session bus is reachable still works once it is.
std::shared_ptr<CredentialStore> secret_service_credential_store();

}  // namespace cairn::platform
