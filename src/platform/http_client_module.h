#pragma once

// The HTTP client's implementation as a table of functions. It lives apart from the rest of the
// application because the transfer library brings some twenty-five libraries of its own (TLS, LDAP,
// Kerberos, SSH, ...) whose loading and binding would otherwise make up most of every start, also of
// starts that never send a request. The functions of http_client.h forward to this table, which the
// program loads from its embedded HTTP module on first use; tests and benchmarks link it in. Any
// thread.

#include "base/result.h"
#include "platform/http_client.h"

namespace cairn::platform {

// The entry has the contract of the http_client.h function of the same name.
struct HttpClientModule {
  HttpOutcome (*send_http_request)(const HttpRequest& request);
};

// The table, or why it could not be loaded ("could not load the HTTP client: <reason>"). The module
// is loaded once, by the first caller; a failure is kept and given to every later caller.
Result<const HttpClientModule*> http_client_module();

}  // namespace cairn::platform

// The table as the module defines it, under a name the loader can look up.
extern "C" const cairn::platform::HttpClientModule cairn_http_client_module;
