#include "base/os_error.h"

#include <string.h>

namespace cairn {
namespace {

// glibc gives the GNU strerror_r, which returns the text (not always in `buffer`), whenever
// _GNU_SOURCE is set, as g++ always sets it; the XSI one fills `buffer` and returns 0 on success.
// Overloading on the result type takes whichever the headers declare.
[[maybe_unused]] const char* strerror_text(const char* text, const char* /*buffer*/) { return text; }
[[maybe_unused]] const char* strerror_text(int failed, const char* buffer) { return failed == 0 ? buffer : nullptr; }

}  // namespace

std::string os_error_text(int error_number) {
  char buffer[256] = "";
  const char* text = strerror_text(strerror_r(error_number, buffer, sizeof buffer), buffer);
  if (text == nullptr) return "Unknown error " + std::to_string(error_number);
  return text;
}

Error os_error(int error_number) { return Error{os_error_text(error_number)}; }

}  // namespace cairn
