#include "platform/http_client.h"

#include <utility>

#include "base/text.h"
#include "platform/http_client_module.h"

// The work is done by the HTTP module (http_client_module.h); a module that cannot be loaded fails
// each call the way that call reports an address or exchange it cannot handle.
namespace cairn::platform {

std::optional<std::string> HttpReply::header(std::string_view name) const {
  for (const auto& header : headers) {
    if (equals_ignoring_ascii_case(header.name, name)) return header.value;
  }
  return std::nullopt;
}

HttpOutcome send_http_request(const HttpRequest& request) {
  auto client = http_client_module();
  if (!client.has_value()) return HttpFailure{HttpStage::kBeforeHead, client.error().message};
  return (*client)->send_http_request(request);
}

Result<void> check_service_address(std::string_view base_url) {
  auto client = http_client_module();
  if (!client.has_value()) return client.error();
  return (*client)->check_service_address(base_url);
}

Result<std::string> resolve_address(std::string_view base, std::string_view reference, AddressSchemes schemes) {
  auto client = http_client_module();
  if (!client.has_value()) return client.error();
  return (*client)->resolve_address(base, reference, schemes);
}

std::optional<AddressOrigin> address_origin(std::string_view address, AddressSchemes schemes) {
  auto client = http_client_module();
  if (!client.has_value()) return std::nullopt;
  return (*client)->address_origin(address, schemes);
}

AddressWithoutUser take_user_info(std::string_view address) {
  auto client = http_client_module();
  if (!client.has_value()) return {std::string(address), {}};
  return (*client)->take_user_info(address);
}

Result<std::optional<std::string>> address_override(std::string_view variable,
                                                    const std::optional<std::string>& value) {
  if (!value.has_value() || value->empty()) return std::optional<std::string>();
  if (auto checked = check_service_address(*value); !checked.has_value()) {
    return with_cause(std::string(variable) + " is refused", checked.error());
  }
  return value;
}

}  // namespace cairn::platform
