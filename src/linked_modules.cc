// Tests and benchmarks reach the HTTP client, the credential store and the sentence encoder linked
// into their own program; the application loads the same parts from its embedded modules
// (embedded_modules.cc).

#include "platform/http_client_module.h"
#include "platform/secret_service_module.h"
#include "semantic/sentence_encoder_module.h"

namespace cairn {

Result<const platform::HttpClientModule*> platform::http_client_module() { return &cairn_http_client_module; }

Result<const platform::SecretServiceModule*> platform::secret_service_module() { return &cairn_secret_service_module; }

Result<const semantic::SentenceEncoderModule*> semantic::sentence_encoder_module() {
  return &cairn_sentence_encoder_module;
}

}  // namespace cairn
