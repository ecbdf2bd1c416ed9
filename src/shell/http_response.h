#pragma once

// The answer to a request of the page over one of the application's own URI schemes (the page's
// assets, its attachments). The window host turns it into the web view's response. Values only;
// any thread.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace cairn::shell {

struct HttpResponse {
  int status = 200;
  std::string content_type;  // a bare media type, without parameters
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
};

// The media type for a file name or path, from the extension of its last component (letter case
// ignored); "application/octet-stream" when it has none or it is unknown.
std::string_view media_type_for_path(std::string_view path);

// A response whose body is `text` as text/plain.
HttpResponse plain_text_response(int status, std::string text);

}  // namespace cairn::shell
