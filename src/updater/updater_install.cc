#include "updater/updater_install.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "base/atomic_file.h"
#include "base/os_error.h"
#include "updater/updater_messages.h"

namespace cairn::updater {
namespace {

constexpr mode_t kDefaultProgramMode = 0755;

}  // namespace

bool is_linux_program(std::string_view bytes) { return bytes.starts_with("\177ELF"); }

Result<void> install_program_file(const std::filesystem::path& program_file, std::string_view new_program) {
  if (program_file.empty()) {
    return with_cause(kUpdaterInstallFailedText, Error{"the application's own program file is not known"});
  }
  const std::filesystem::path folder = program_file.parent_path();
  // Asked of the system with the process's own rights; unlike a look at the mode bits this also answers
  // rightly for root and for a read-only mount.
  struct stat folder_info {};
  int folder_error = 0;
  // NOLINTNEXTLINE(bugprone-branch-clone): each branch keeps the errno of a different call.
  if (stat(folder.c_str(), &folder_info) != 0) {
    folder_error = errno;
  } else if (!S_ISDIR(folder_info.st_mode)) {
    folder_error = ENOTDIR;
  } else if (faccessat(AT_FDCWD, folder.c_str(), W_OK | X_OK, AT_EACCESS) != 0) {
    folder_error = errno;
  }
  if (folder_error != 0) {
    return with_cause(kUpdaterFolderNotWritableText, with_cause(folder.string(), os_error(folder_error)));
  }
  struct stat old_file {};
  const mode_t mode = stat(program_file.c_str(), &old_file) == 0 ? (old_file.st_mode & 0777) : kDefaultProgramMode;

  auto file = AtomicFile::create(program_file);
  if (!file.has_value()) return with_cause(kUpdaterInstallFailedText, file.error());
  if (auto written = file->write(new_program); !written.has_value()) {
    return with_cause(kUpdaterInstallFailedText, written.error());
  }
  // The .tmp is created owner-only; the program keeps the old file's rights (never a set-id bit).
  if (chmod(file->temp_path().c_str(), mode) != 0) {
    return with_cause(kUpdaterInstallFailedText, with_cause(file->temp_path().string(), os_error(errno)));
  }
  if (auto committed = file->commit(); !committed.has_value()) {
    return with_cause(kUpdaterInstallFailedText, committed.error());
  }
  return {};
}

}  // namespace cairn::updater
