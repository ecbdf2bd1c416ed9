#pragma once

// Putting a verified update in place on Linux. The application is one program file (its page is built
// into it), so an update is the new program file, written beside the old one as "<name>.tmp-<random>",
// synced and renamed over it; the running process keeps its old file until it ends. This is done only where the
// program's folder is writable by this process: a copy installed by the system's package manager or in
// a read-only image is left alone. Any thread; one install at a time per program file.

#include <filesystem>
#include <string_view>

#include "base/result.h"

namespace cairn::updater {

// Whether `bytes` start like a program file of this system (ELF).
bool is_linux_program(std::string_view bytes);

// Replaces `program_file` with `new_program`, keeping its permission bits. Fails with
// kUpdaterFolderNotWritableText and the folder's reason when the folder cannot be written, else with
// kUpdaterInstallFailedText and the reason; the old file is then still in place.
Result<void> install_program_file(const std::filesystem::path& program_file, std::string_view new_program);

}  // namespace cairn::updater
