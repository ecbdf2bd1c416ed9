/*
 * Keeps a log of cloud sends, one JSON value per line, and reads its end back.
 * write_send_log_entry builds the entry, turns it into text and appends it; send_log_tail loads
 * the whole file, drops lines that do not parse and returns the last ones, newest first. Both find
 * the file through send_log_path, which passes on an error from the data folder. An entry holds
 * each note's title and length, not its text.
 */
#include "cloud/send_log.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <utility>

#include "base/json_parse.h"
#include "base/json_write.h"
#include "base/os_error.h"
#include "base/text.h"
#include "base/unique_fd.h"

namespace cairn::cloud {
namespace {

constexpr std::uint64_t kMaxTail = 50;

Result<void> append_whole_line(const std::filesystem::path& path, std::string_view line) {
  // O_APPEND puts the write at the current end of the file even if another process has added to it
  // meanwhile. The mode matters when the file is created: no one but its owner gets access.
  const UniqueFd fd(::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600));
  if (!fd.valid()) return os_error(errno);
  ssize_t written;
  // EINTR means a signal came before any byte was written, so repeating cannot write the line
  // twice.
  do {
    written = ::write(fd.get(), line.data(), line.size());
  } while (written < 0 && errno == EINTR);
  if (written < 0) return os_error(errno);
  // A short append on a regular file means the disk is full.
  if (static_cast<std::size_t>(written) != line.size()) return os_error(ENOSPC);
  return {};
}

}  // namespace

Result<std::filesystem::path> send_log_path(const Result<std::filesystem::path>& data_folder) {
  if (!data_folder.has_value()) return data_folder.error();
  return *data_folder / kSendLogName;
}

json send_log_entry(const SendLogFacts& facts, const std::vector<Attachment>& attachments, std::int64_t unix_ms) {
  json notes = json::array();
  std::uint64_t total = 0;
  for (const auto& attachment : attachments) {
    const std::uint64_t chars = count_chars(attachment.text);
    total += chars;
    notes.push_back({{"chars", chars}, {"title", attachment.title}});
  }
  // A clock before 1970 is logged as 0; the bare cast would wrap a negative time to a huge number.
  return {{"model", facts.model},
          {"notes", std::move(notes)},
          {"provider", provider_id(facts.provider)},
          {"questionChars", static_cast<std::uint64_t>(facts.question_chars)},
          {"totalChars", total},
          {"ts", static_cast<std::uint64_t>(std::max<std::int64_t>(unix_ms, 0))},
          {"web", facts.web}};
}

Result<void> write_send_log_entry(const Result<std::filesystem::path>& data_folder, const SendLogFacts& facts,
                                  const std::vector<Attachment>& attachments, const Clock& clock) {
  const json entry = send_log_entry(facts, attachments, clock.now_unix_ms());
  auto path = send_log_path(data_folder);
  if (!path.has_value()) return path.error();
  auto text = write_json(entry);
  if (!text.has_value()) return text.error();
  // The newline is part of the string so that one write carries the full line.
  return append_whole_line(*path, *text + "\n");
}

std::optional<json> parse_send_log_line(std::string_view line) {
  if (!is_valid_utf8(line)) return std::nullopt;
  auto value = parse_json(line);
  if (!value.has_value()) return std::nullopt;
  return std::move(value).value();
}

std::vector<json> read_send_log_lines(std::string_view text) {
  std::vector<json> values;
  while (!text.empty()) {
    const auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    // Text after the last newline is still parsed, but as it stands, without losing a carriage
    // return.
    if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    if (auto value = parse_send_log_line(line)) values.push_back(std::move(*value));
  }
  return values;
}

Result<json> send_log_tail(const Result<std::filesystem::path>& data_folder, std::uint64_t limit) {
  auto path = send_log_path(data_folder);
  if (!path.has_value()) return path.error();
  std::ifstream file(*path, std::ios::binary);
  // A log that cannot be opened, as before the first send, counts as empty and is no error.
  if (!file.is_open()) return json::array();
  const std::string content((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  if (file.bad()) return json::array();
  std::vector<json> values = read_send_log_lines(content);
  // The limit is clamped first, 0 to 1 and 500 to 50, then cut to what there is: 3 values with
  // limit 50 keep 3. This also stops the index below from wrapping.
  const std::size_t keep = std::min<std::size_t>(values.size(), std::clamp<std::uint64_t>(limit, 1, kMaxTail));
  json tail = json::array();
  for (std::size_t i = 0; i < keep; ++i) tail.push_back(std::move(values[values.size() - 1 - i]));
  return tail;
}

}  // namespace cairn::cloud
