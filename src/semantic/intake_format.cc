/*
 * Turns one index change into a self-contained byte record, and a whole journal back into changes
 * by peeling records off its front. Both directions share one fixed head, so the field order and
 * widths in encode and the offsets in decode_one must change together. Records have no separator
 * between them: the next one is found only through the lengths of the one before, which is why
 * decoding stops at the first that fails.
 */
#include "semantic/intake_format.h"

#include <cstdint>
#include <cstring>
#include <optional>

namespace cairn::semantic {
namespace {

constexpr char kCopyKind = 'C';
constexpr char kDeletionKind = 'D';
// Kind, three lengths and time make 21 bytes. A deletion with the id "ab" thus takes 21 + 2 + 8 =
// 31 bytes.
constexpr std::size_t kHeadBytes = 1 + 3 * 4 + 8;
constexpr std::size_t kCheckBytes = 8;

// A check of the record's bytes, eight at a time: it finds a record that a crash cut short or the disk
// never kept, not a deliberate change, and costs a small part of writing the record.
std::uint64_t record_check(std::string_view bytes) {
  constexpr std::uint64_t kMultiplier = 0x9e3779b97f4a7c15ULL;
  std::uint64_t check = 0xcbf29ce484222325ULL ^ bytes.size();
  std::size_t at = 0;
  for (; at + 8 <= bytes.size(); at += 8) {
    std::uint64_t word = 0;
    std::memcpy(&word, bytes.data() + at, 8);
    check = (check ^ word) * kMultiplier;
    // Multiplying carries differences only towards higher bits; this shift brings them back down
    // before the next word.
    check ^= check >> 29;
  }
  for (; at < bytes.size(); ++at) {
    check = (check ^ static_cast<unsigned char>(bytes[at])) * kMultiplier;
    check ^= check >> 29;
  }
  return check;
}

void put_le(std::string& out, std::uint64_t value, std::size_t bytes) {
  // Lowest byte first: 300 in 4 bytes becomes 2c 01 00 00.
  for (std::size_t i = 0; i < bytes; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
}

std::uint64_t get_le(std::string_view in, std::size_t bytes) {
  std::uint64_t value = 0;
  // Without the unsigned cast, a byte of 0x80 or more could be sign-extended and set every higher
  // bit.
  for (std::size_t i = 0; i < bytes; ++i) value |= std::uint64_t{static_cast<unsigned char>(in[i])} << (8 * i);
  return value;
}

std::string encode(char kind, std::string_view id, std::string_view title, std::string_view content,
                   std::int64_t time_ms) {
  std::string record;
  record.reserve(kHeadBytes + id.size() + title.size() + content.size() + kCheckBytes);
  record.push_back(kind);
  for (const std::string_view text : {id, title, content}) put_le(record, text.size(), 4);
  put_le(record, static_cast<std::uint64_t>(time_ms), 8);
  record.append(id).append(title).append(content);
  // The check is computed before put_le appends to the record, so it does not cover itself.
  put_le(record, record_check(record), kCheckBytes);
  return record;
}

// The record at the start of `text` and its length; none when it is not whole or fails its check.
std::optional<std::pair<IndexChange, std::size_t>> decode_one(std::string_view text) {
  // Keeps the fixed offsets below in range, and the subtraction from text.size() further down from
  // wrapping.
  if (text.size() < kHeadBytes) return std::nullopt;
  const char kind = text[0];
  if (kind != kCopyKind && kind != kDeletionKind) return std::nullopt;
  const std::size_t id_bytes = get_le(text.substr(1), 4);
  const std::size_t title_bytes = get_le(text.substr(5), 4);
  const std::size_t content_bytes = get_le(text.substr(9), 4);
  const auto time_ms = static_cast<std::int64_t>(get_le(text.substr(13), 8));
  const std::size_t body_bytes = id_bytes + title_bytes + content_bytes;
  // The lengths are still unverified here, and damaged ones may be huge, so they are held against
  // the bytes present before anything is read through them.
  if (text.size() - kHeadBytes < body_bytes + kCheckBytes) return std::nullopt;
  const std::size_t checked = kHeadBytes + body_bytes;
  if (get_le(text.substr(checked), kCheckBytes) != record_check(text.substr(0, checked))) return std::nullopt;
  std::string id(text.substr(kHeadBytes, id_bytes));
  if (kind == kDeletionKind) return std::pair{IndexChange(DeleteNote{std::move(id), time_ms}), checked + kCheckBytes};
  NoteText note{std::move(id), std::string(text.substr(kHeadBytes + id_bytes, title_bytes)),
                std::string(text.substr(kHeadBytes + id_bytes + title_bytes, content_bytes)), time_ms};
  return std::pair{IndexChange(std::move(note)), checked + kCheckBytes};
}

}  // namespace

std::string encode_intake_record(const IndexChange& change) {
  if (const auto* note = std::get_if<NoteText>(&change)) {
    return encode(kCopyKind, note->id, note->title, note->content, note->updated_at);
  }
  const auto& deletion = std::get<DeleteNote>(change);
  return encode(kDeletionKind, deletion.id, {}, {}, deletion.deleted_at);
}

IntakeContents decode_intake(std::string_view text) {
  IntakeContents contents;
  if (!text.starts_with(kIntakeHeader)) {
    contents.damaged_tail = !text.empty();
    return contents;
  }
  text.remove_prefix(kIntakeHeader.size());
  while (!text.empty()) {
    auto record = decode_one(text);
    if (!record.has_value()) {
      contents.damaged_tail = true;
      break;
    }
    contents.changes.push_back(std::move(record->first));
    // A decoded record is at least 29 bytes long, so each round shortens the text and the loop
    // ends.
    text.remove_prefix(record->second);
  }
  return contents;
}

}  // namespace cairn::semantic
