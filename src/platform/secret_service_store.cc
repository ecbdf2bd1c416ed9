// The credential store on the desktop's Secret Service, through libsecret (see credential_store.h).

#include <libsecret/secret.h>

#include <memory>
#include <string>

#include "base/text.h"
#include "platform/credential_store.h"
#include "platform/glib_owner.h"

namespace cairn::platform {
namespace {

// libsecret's own structure; the GLib ones are held by the owners of platform/glib_owner.h.
struct SecretValueUnref {
  void operator()(SecretValue* value) const { secret_value_unref(value); }
};

using ServicePtr = GObjectPtr<SecretService>;
using AttributesPtr = GHashTablePtr;
using ItemListPtr = GObjectListPtr;
using SecretValuePtr = std::unique_ptr<SecretValue, SecretValueUnref>;

constexpr std::string_view kNoSecretText = "The keyring item has no readable secret";
constexpr std::string_view kNotTextText = "The keyring item's secret is not text";

const SecretSchema& credential_schema() {
  static const SecretSchema schema = [] {
    SecretSchema made{};
    made.name = "zur.izavuredo.ravivev.Credential";
    made.flags = SECRET_SCHEMA_NONE;
    made.attributes[0] = {"service", SECRET_SCHEMA_ATTRIBUTE_STRING};
    made.attributes[1] = {"username", SECRET_SCHEMA_ATTRIBUTE_STRING};
    made.attributes[2] = {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING};
    return made;
  }();
  return schema;
}

Error error_of(GError* raw) {
  GErrorPtr error(raw);
  return Error{error != nullptr && error->message != nullptr ? error->message : "unknown Secret Service failure"};
}

Result<ServicePtr> connect() {
  GError* error = nullptr;
  ServicePtr service(secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &error));
  if (service == nullptr) return error_of(error);
  const GErrorPtr warning(error);  // a service came back, so it is no failure
  return service;
}

// The two attributes that name an entry. The table borrows the strings, so they must outlive it.
AttributesPtr attributes_of(const std::string& service, const std::string& user) {
  AttributesPtr attributes(g_hash_table_new(g_str_hash, g_str_equal));
  g_hash_table_insert(attributes.get(), const_cast<char*>("service"), const_cast<char*>(service.c_str()));
  g_hash_table_insert(attributes.get(), const_cast<char*>("username"), const_cast<char*>(user.c_str()));
  return attributes;
}

// The entry's secret, or why it cannot be read. Among several matches an unlocked one wins.
CredentialRead secret_of(GList* items) {
  SecretItem* chosen = nullptr;
  for (GList* node = items; node != nullptr; node = node->next) {
    auto* item = static_cast<SecretItem*>(node->data);
    if (!secret_item_get_locked(item)) {
      chosen = item;
      break;
    }
  }
  if (chosen == nullptr) return Error{std::string(kLockedEntryText)};
  SecretValuePtr value(secret_item_get_secret(chosen));
  if (value == nullptr) return Error{std::string(kNoSecretText)};
  gsize length = 0;
  const gchar* bytes = secret_value_get(value.get(), &length);
  const std::string_view text(bytes, length);
  if (bytes == nullptr || !is_valid_utf8(text)) return Error{std::string(kNotTextText)};
  return SecretText(text);
}

class SecretServiceStore final : public CredentialStore {
 public:
  // The lookup asks the service to unlock what it finds; whatever is still locked afterwards (the
  // prompt was dismissed or could not be shown) comes back locked and is reported as such. The
  // password-lookup shortcut is not used because it answers "nothing" in that case.
  CredentialRead read(std::string_view service_name, std::string_view user_name) override {
    auto service = connect();
    if (!service.has_value()) return service.error();
    auto items = search(service->get(), service_name, user_name,
                        SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK | SECRET_SEARCH_LOAD_SECRETS);
    if (!items.has_value()) return items.error();
    if (*items == nullptr) return CredentialAbsent{};
    return secret_of(items->get());
  }

  Result<void> write(std::string_view service_name, std::string_view user_name, std::string_view secret) override {
    auto service = connect();
    if (!service.has_value()) return service.error();
    const std::string service_text(service_name), user_text(user_name);
    const AttributesPtr attributes = attributes_of(service_text, user_text);
    const std::string label = user_text + "." + service_text;
    // libsecret copies the secret into its own memory, which it wipes when the value is released.
    SecretValuePtr value(secret_value_new(secret.data(), static_cast<gssize>(secret.size()), "text/plain"));
    GError* error = nullptr;
    const gboolean stored =
        secret_service_store_sync(service->get(), &credential_schema(), attributes.get(), SECRET_COLLECTION_DEFAULT,
                                  label.c_str(), value.get(), nullptr, &error);
    if (!stored || error != nullptr) return error_of(error);
    return {};
  }

  // Matching entries are found (and offered for unlocking) the way read() finds them, then deleted
  // one by one. The clearing shortcut is not used: it skips locked entries and then answers "nothing
  // matched", which would tell the caller a key is gone while it stays in the keyring.
  Result<CredentialRemoval> remove(std::string_view service_name, std::string_view user_name) override {
    auto service = connect();
    if (!service.has_value()) return service.error();
    auto items = search(service->get(), service_name, user_name, SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK);
    if (!items.has_value()) return items.error();
    if (*items == nullptr) return CredentialRemoval::kNotFound;
    for (GList* node = items->get(); node != nullptr; node = node->next) {
      if (secret_item_get_locked(static_cast<SecretItem*>(node->data))) return Error{std::string(kLockedEntryText)};
    }
    for (GList* node = items->get(); node != nullptr; node = node->next) {
      GError* error = nullptr;
      if (!secret_item_delete_sync(static_cast<SecretItem*>(node->data), nullptr, &error) || error != nullptr) {
        return error_of(error);
      }
    }
    return CredentialRemoval::kRemoved;
  }

 private:
  // The entries named by the two attributes; null when there is none.
  static Result<ItemListPtr> search(SecretService* service, std::string_view service_name, std::string_view user_name,
                                    int flags) {
    const std::string service_text(service_name), user_text(user_name);
    const AttributesPtr attributes = attributes_of(service_text, user_text);
    GError* error = nullptr;
    ItemListPtr items(secret_service_search_sync(service, &credential_schema(), attributes.get(),
                                                 static_cast<SecretSearchFlags>(flags), nullptr, &error));
    if (error != nullptr) return error_of(error);
    return items;
  }
};

}  // namespace

std::shared_ptr<CredentialStore> secret_service_credential_store() { return std::make_shared<SecretServiceStore>(); }

}  // namespace cairn::platform
