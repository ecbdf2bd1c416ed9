#include "shell/attachment_scope.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "base/log.h"
#include "base/os_error.h"
#include "base/unique_fd.h"
#include "shell/request_path.h"

namespace cairn::shell {
namespace {

constexpr std::string_view kNotAbsolute = "refused: the path is not absolute";
constexpr std::string_view kOutside = "refused: the file is outside the attachments folder";
constexpr std::string_view kNotAFile = "refused: not a regular file";
constexpr std::string_view kNulByte = "the path contains a NUL byte";
constexpr std::string_view kMissing = "no such attachment";
constexpr std::string_view kTooLarge = "the attachment is larger than 512 MiB";

// The canonical absolute form of an existing path (links and ".." resolved), or the errno of the
// failure.
struct RealPath {
  std::optional<std::filesystem::path> path;
  int error = 0;
};

RealPath real_path(const std::filesystem::path& path) {
  char* resolved = ::realpath(path.c_str(), nullptr);
  if (resolved == nullptr) return RealPath{std::nullopt, errno};
  RealPath result{std::filesystem::path(resolved), 0};
  std::free(resolved);
  return result;
}

HttpResponse refuse(int status, const std::string& path, std::string_view reason) {
  log_line(kShellLog,
           "attachment request for " + path + " answered " + std::to_string(status) + ": " + std::string(reason));
  return plain_text_response(status, std::string(reason));
}

// Whether a path that does not exist would lie directly inside the attachments folder, so that it
// is "not there" rather than "not allowed".
bool missing_file_is_in_scope(const std::filesystem::path& path, const std::filesystem::path& attachments,
                              const RealPath& real_attachments) {
  const std::filesystem::path name = path.filename();
  if (name.empty() || name == "." || name == "..") return false;
  if (real_attachments.path.has_value()) {
    const RealPath parent = real_path(path.parent_path());
    return parent.path.has_value() && *parent.path == *real_attachments.path;
  }
  // Without the folder nothing is inside it; the request may still name it.
  return path.lexically_normal().parent_path() == attachments.lexically_normal();
}

// Reads the regular file at `real` (already checked to be in scope) whole.
HttpResponse read_attachment(const std::string& requested, const std::filesystem::path& real) {
  UniqueFd file(::open(real.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
  if (file.get() < 0) return refuse(500, requested, "could not read the attachment: " + os_error_text(errno));
  struct stat info {};
  if (::fstat(file.get(), &info) != 0) {
    return refuse(500, requested, "could not read the attachment: " + os_error_text(errno));
  }
  // Checked on the open file: whatever was swapped in after the path was checked is not read.
  if (!S_ISREG(info.st_mode)) return refuse(403, requested, kNotAFile);
  if (static_cast<std::uint64_t>(info.st_size) > kMaxAttachmentBytes) return refuse(500, requested, kTooLarge);

  HttpResponse response{
      .status = 200, .content_type = std::string(media_type_for_path(real.native())), .headers = {}, .body = {}};
  std::string& body = response.body;
  try {
    body.resize(static_cast<std::size_t>(info.st_size));
    std::size_t filled = 0;
    while (true) {
      if (filled == body.size()) {
        // The file may have grown since fstat; keep reading up to the limit.
        if (body.size() >= kMaxAttachmentBytes + 1) return refuse(500, requested, kTooLarge);
        body.resize(std::min(kMaxAttachmentBytes + 1, body.size() + (std::size_t{64} << 10)));
      }
      const ssize_t count = ::read(file.get(), body.data() + filled, body.size() - filled);
      if (count < 0 && errno == EINTR) continue;
      if (count < 0) return refuse(500, requested, "could not read the attachment: " + os_error_text(errno));
      if (count == 0) break;
      filled += static_cast<std::size_t>(count);
    }
    if (filled > kMaxAttachmentBytes) return refuse(500, requested, kTooLarge);
    body.resize(filled);
  } catch (const std::exception&) {
    return refuse(500, requested, "could not read the attachment: not enough memory");
  }
  return response;
}

}  // namespace

HttpResponse serve_attachment(const std::filesystem::path& data_folder, std::string_view request_path) {
  std::string_view encoded = strip_query_and_fragment(request_path);
  if (encoded.starts_with('/')) encoded.remove_prefix(1);
  auto decoded = percent_decode(encoded);
  if (!decoded.has_value()) return refuse(400, std::string(request_path), decoded.error().message);
  const std::string& requested = *decoded;
  if (requested.find('\0') != std::string::npos) return refuse(400, std::string(request_path), kNulByte);
  if (!requested.starts_with('/')) return refuse(403, requested, kNotAbsolute);

  const std::filesystem::path attachments = data_folder / "attachments";
  const RealPath real_attachments = real_path(attachments);
  const RealPath target = real_path(requested);
  if (!target.path.has_value()) {
    if (target.error == ENOENT || target.error == ENOTDIR) {
      if (missing_file_is_in_scope(requested, attachments, real_attachments)) {
        return plain_text_response(404, std::string(kMissing));
      }
      return refuse(403, requested, kOutside);
    }
    return refuse(403, requested, "refused: " + os_error_text(target.error));
  }
  if (!real_attachments.path.has_value() || target.path->parent_path() != *real_attachments.path) {
    return refuse(403, requested, kOutside);
  }
  struct stat info {};
  if (::stat(target.path->c_str(), &info) != 0) {
    return refuse(500, requested, "could not read the attachment: " + os_error_text(errno));
  }
  // Checked before opening, so that a pipe or device is never opened at all.
  if (!S_ISREG(info.st_mode)) return refuse(403, requested, kNotAFile);
  return read_attachment(requested, *target.path);
}

}  // namespace cairn::shell
