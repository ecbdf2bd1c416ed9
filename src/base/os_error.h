#pragma once

// The system's text for an errno value ("No such file or directory"), the one way our code words an
// operating-system failure. strerror shares one buffer between threads, so it is not used; these are
// safe on any thread.

#include <string>

#include "base/result.h"

namespace cairn {

std::string os_error_text(int error_number);

// The same text as an Error, for a failure that is the system's reason alone.
Error os_error(int error_number);

}  // namespace cairn
