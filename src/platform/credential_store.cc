#include "platform/credential_store.h"

#include <string.h>

#include <cstring>
#include <string>
#include <utility>

#include "platform/secret_service_module.h"

namespace cairn::platform {

SecretText::SecretText(std::string_view text) : bytes_(new char[text.size() + 1]), size_(text.size()) {
  std::memcpy(bytes_.get(), text.data(), text.size());
  bytes_[text.size()] = '\0';
}

SecretText::~SecretText() { wipe(); }

SecretText::SecretText(SecretText&& other) noexcept
    : bytes_(std::move(other.bytes_)), size_(std::exchange(other.size_, 0)) {}

SecretText& SecretText::operator=(SecretText&& other) noexcept {
  if (this != &other) {
    wipe();
    bytes_ = std::move(other.bytes_);
    size_ = std::exchange(other.size_, 0);
  }
  return *this;
}

void SecretText::wipe() noexcept {
  if (bytes_ != nullptr) ::explicit_bzero(bytes_.get(), size_ + 1);
  bytes_.reset();
  size_ = 0;
}

namespace {

// Made at start-up, while the keyring module is loaded only by the first call that reads, writes or
// removes a secret. A module that cannot be loaded fails that call like any store failure.
class ForwardingStore final : public CredentialStore {
 public:
  CredentialRead read(std::string_view service, std::string_view user) override {
    auto module = secret_service_module();
    if (!module.has_value()) return module.error();
    return (*module)->store().read(service, user);
  }

  Result<void> write(std::string_view service, std::string_view user, std::string_view secret) override {
    auto module = secret_service_module();
    if (!module.has_value()) return module.error();
    return (*module)->store().write(service, user, secret);
  }

  Result<CredentialRemoval> remove(std::string_view service, std::string_view user) override {
    auto module = secret_service_module();
    if (!module.has_value()) return module.error();
    return (*module)->store().remove(service, user);
  }
};

}  // namespace

std::shared_ptr<CredentialStore> secret_service_credential_store() { return std::make_shared<ForwardingStore>(); }

}  // namespace cairn::platform
