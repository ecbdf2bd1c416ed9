#pragma once

// The one place on disk the page may load files from through the local file scheme:
// "$APPDATA/attachments/*", the files directly inside the folder "attachments" of the application
// data folder (pasted images, imported documents). Nothing else is served: not the data folder,
// not a sub-folder of attachments, not a link that leads out of it. Any thread.

#include <cstddef>
#include <filesystem>
#include <string_view>

#include "shell/http_response.h"

namespace cairn::shell {

// Larger files are refused rather than read into memory whole.
inline constexpr std::size_t kMaxAttachmentBytes = std::size_t{512} << 20;

// Answers the URL path of a request such as
//   /%2Fhome%2Fu%2F.local%2Fshare%2F<identifier>%2Fattachments%2Fimg.png
// whose text after the first "/" is the whole absolute file path, percent-encoded (a query or
// fragment is ignored). Symbolic links and ".." are resolved before the check, so the file that is
// read is the file that was checked.
//   200  the file's bytes, content type from its extension;
//   400  a malformed escape or a NUL byte in the path;
//   403  a relative path, anything outside the scope, or something in it that is not a file;
//   404  no such file directly inside the attachments folder;
//   500  the file is larger than kMaxAttachmentBytes or cannot be read.
// Bodies of failures are short English text/plain; refusals and failures are logged.
HttpResponse serve_attachment(const std::filesystem::path& data_folder, std::string_view request_path);

}  // namespace cairn::shell
