#pragma once

// The send log: one line per chat question that goes out, written before anything is sent, naming
// when, to which provider and model, how large a question, which attached notes (titles and sizes
// only) and whether web search was asked for. Never a key, the question or a note's text. The file
// "cloud-ai-audit.jsonl" in the data folder only grows; each line is appended whole in one write, so
// lines of chats that run at the same time never mix. Any thread.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "base/json_read.h"
#include "base/result.h"
#include "cloud/provider.h"
#include "cloud/records.h"

namespace cairn::cloud {

inline constexpr std::string_view kSendLogName = "cloud-ai-audit.jsonl";

struct SendLogFacts {
  Provider provider;
  std::string model;
  std::size_t question_chars = 0;
  bool web = false;
};

Result<std::filesystem::path> send_log_path(const Result<std::filesystem::path>& data_folder);

// The line's JSON (keys in byte order), `ts` the wall-clock milliseconds, 0 before 1970.
json send_log_entry(const SendLogFacts& facts, const std::vector<Attachment>& attachments, std::int64_t unix_ms);

// Appends the entry as one compact line; the error is the system's text.
Result<void> write_send_log_entry(const Result<std::filesystem::path>& data_folder, const SendLogFacts& facts,
                                  const std::vector<Attachment>& attachments, const Clock& clock);

// The JSON values of the lines that parse, in file order. A line that is not valid UTF-8 or not JSON
// is skipped, so one damaged line never hides the others.
std::vector<json> read_send_log_lines(std::string_view text);
std::optional<json> parse_send_log_line(std::string_view line);

// The newest lines first, `limit` clamped to 1..50; an empty list when the file cannot be read.
Result<json> send_log_tail(const Result<std::filesystem::path>& data_folder, std::uint64_t limit);

}  // namespace cairn::cloud
