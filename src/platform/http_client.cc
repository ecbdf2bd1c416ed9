#include "platform/http_client.h"

#include "base/text.h"
#include "platform/http_client_module.h"

// The work is done by the HTTP module (http_client_module.h); a module that cannot be loaded fails
// the exchange before its head.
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

}  // namespace cairn::platform
