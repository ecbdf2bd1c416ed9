// The program's own way to reach the HTTP client, the credential store and the sentence encoder: from
// the modules it carries (see platform/embedded_module.h), each loaded by the first call that needs it.
// Tests and benchmarks link these parts in instead (linked_modules.cc).

#include "base/log.h"
#include "platform/embedded_module.h"
#include "platform/http_client_module.h"
#include "platform/secret_service_module.h"
#include "semantic/sentence_encoder_module.h"

extern "C" const unsigned char cairn_http_module_start[];
extern "C" const unsigned char cairn_http_module_end[];
extern "C" const unsigned char cairn_keyring_module_start[];
extern "C" const unsigned char cairn_keyring_module_end[];
extern "C" const unsigned char cairn_sentence_encoder_module_start[];
extern "C" const unsigned char cairn_sentence_encoder_module_end[];

namespace cairn {
namespace {

constexpr platform::EmbeddedModule kHttpModule{.name = "the HTTP client",
                                               .start = cairn_http_module_start,
                                               .end = cairn_http_module_end,
                                               .entry = "cairn_http_client_module"};
constexpr platform::EmbeddedModule kKeyringModule{.name = "the credential store",
                                                  .start = cairn_keyring_module_start,
                                                  .end = cairn_keyring_module_end,
                                                  .entry = "cairn_secret_service_module"};
constexpr platform::EmbeddedModule kEncoderModule{.name = "the sentence encoder",
                                                  .start = cairn_sentence_encoder_module_start,
                                                  .end = cairn_sentence_encoder_module_end,
                                                  .entry = "cairn_sentence_encoder_module"};

// The module's table, loaded by the first caller while later ones wait (a function-local static's
// initialisation runs once, even when several threads reach it together); each table type has its
// own. Some callers turn a failure into "no such address" or a quiet fallback, so the reason is also
// logged, once.
template <class Table>
Result<const Table*> table_of(const platform::EmbeddedModule& module) {
  static const Result<const Table*> table = [&module]() -> Result<const Table*> {
    auto entry = platform::load_embedded_module(module);
    if (!entry.has_value()) {
      log_line(kShellLog, entry.error().message);
      return entry.error();
    }
    return static_cast<const Table*>(*entry);
  }();
  return table;
}

}  // namespace

Result<const platform::HttpClientModule*> platform::http_client_module() {
  return table_of<HttpClientModule>(kHttpModule);
}

Result<const platform::SecretServiceModule*> platform::secret_service_module() {
  return table_of<SecretServiceModule>(kKeyringModule);
}

Result<const semantic::SentenceEncoderModule*> semantic::sentence_encoder_module() {
  return table_of<SentenceEncoderModule>(kEncoderModule);
}

}  // namespace cairn
