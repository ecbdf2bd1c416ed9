#pragma once

// Reading back the application's own files (drawings, versions, snapshots) by name. Only a regular file is
// read: a FIFO planted at such a name would hold the calling thread for as long as nobody writes to
// it, and a link could lead anywhere. Failures are the system's reason alone ("No such file or
// directory"), or "not a regular file" for anything else at the name; callers put their own words
// before it. Any thread.

#include <filesystem>
#include <string>

#include "base/result.h"

namespace cairn {

// The whole content. A folder fails with the system's "Is a directory", a link with its "Too many
// levels of symbolic links".
Result<std::string> read_regular_file(const std::filesystem::path& path);

// Everything an open file holds, read from its start whatever the descriptor's offset (pread), for a
// file the caller has opened and checked itself.
Result<std::string> read_open_file(int fd);

// The same, refused with "the file is not valid UTF-8" unless it is well-formed UTF-8 (NUL bytes
// included).
Result<std::string> read_utf8_regular_file(const std::filesystem::path& path);

}  // namespace cairn
