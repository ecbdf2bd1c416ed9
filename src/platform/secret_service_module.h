#pragma once

// The credential store on the desktop's Secret Service, apart from the rest of the application because
// libsecret brings GLib, GIO and their libraries, which a start that touches no secret should not
// load. secret_service_credential_store() forwards to it; the program loads it from its embedded
// keyring module on first use, and tests link it in. Any thread.

#include "base/result.h"
#include "platform/credential_store.h"

namespace cairn::platform {

struct SecretServiceModule {
  // The store of credential_store.h. It keeps no state between calls, so one instance serves every
  // caller for the life of the process.
  CredentialStore& (*store)();
};

// The table, or why it could not be loaded ("could not load the credential store: <reason>"). The
// module is loaded once, by the first caller; a failure is kept and given to every later caller.
Result<const SecretServiceModule*> secret_service_module();

}  // namespace cairn::platform

// The table as the module defines it, under a name the loader can look up.
extern "C" const cairn::platform::SecretServiceModule cairn_secret_service_module;
