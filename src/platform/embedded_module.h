#pragma once

// Loading a shared module that a program carries inside its own file: the application's window and the
// parts whose libraries a start should not load (the HTTP client, the credential store, the sentence
// encoder; see the top-level CMakeLists.txt). The module is written to an anonymous in-memory file and
// loaded from there, so an update still replaces one file. What a module uses of the rest of the
// application it finds in the program, which exports its symbols.

#include <string_view>

#include "base/result.h"

namespace cairn::platform {

struct EmbeddedModule {
  // For messages: "the window", "the HTTP client".
  std::string_view name;
  // The module file's bytes inside the program.
  const unsigned char* start;
  const unsigned char* end;
  // The symbol the rest of the program reaches the module through.
  const char* entry;
};

// Loads the module and gives the address of its entry, or "could not load <name>: <reason>". A loaded
// module stays loaded, with its in-memory file open, for the life of the process. Every call loads the
// module anew: callers keep the answer, so that each module is loaded at most once. Any thread.
Result<void*> load_embedded_module(const EmbeddedModule& module);

}  // namespace cairn::platform
