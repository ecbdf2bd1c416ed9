/*
 * Cuts the query and fragment off a request path, and decodes percent escapes in one pass from
 * left to right, so that "%2541" becomes "%41" and not "A".
 */
#include "shell/request_path.h"

namespace cairn::shell {
namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string_view strip_query_and_fragment(std::string_view url_path) {
  return url_path.substr(0, url_path.find_first_of("?#"));
}

Result<std::string> percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t at = 0; at < text.size(); ++at) {
    if (text[at] != '%') {
      out.push_back(text[at]);
      continue;
    }
    // The bounds are checked first, so an escape cut short at the end, such as "%4", counts as
    // malformed.
    const int high = at + 1 < text.size() ? hex_value(text[at + 1]) : -1;
    const int low = at + 2 < text.size() ? hex_value(text[at + 2]) : -1;
    if (high < 0 || low < 0) return Error{"malformed percent escape"};
    // For "%2F" this is 2 * 16 + 15 = 47, the byte of "/".
    out.push_back(static_cast<char>(high * 16 + low));
    at += 2;
  }
  return out;
}

}  // namespace cairn::shell
