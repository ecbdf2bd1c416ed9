#include "cloud/records.h"

#include <array>
#include <string_view>

namespace cairn::cloud {
namespace {

// The field keys in declared order. Only the object form is read: an element that is not an object
// is refused rather than having its texts taken by position as role and text.
constexpr std::array<std::string_view, 2> kChatTurnKeys = {"role", "text"};
constexpr std::array<std::string_view, 2> kAttachmentKeys = {"title", "text"};

}  // namespace

Result<ChatTurn> read_chat_turn(const json& value) {
  auto record = RecordReader::open(value, "ChatTurn", kChatTurnKeys, RecordForm::kObjectOnly);
  if (!record.has_value()) return record.error();
  auto role = record->required("role", read_string);
  if (!role.has_value()) return role.error();
  auto text = record->required("text", read_string);
  if (!text.has_value()) return text.error();
  return ChatTurn{.role = std::move(role).value(), .text = std::move(text).value()};
}

Result<Attachment> read_attachment(const json& value) {
  auto record = RecordReader::open(value, "Attachment", kAttachmentKeys, RecordForm::kObjectOnly);
  if (!record.has_value()) return record.error();
  auto title = record->required("title", read_string);
  if (!title.has_value()) return title.error();
  auto text = record->required("text", read_string);
  if (!text.has_value()) return text.error();
  return Attachment{.title = std::move(title).value(), .text = std::move(text).value()};
}

Result<std::vector<ChatTurn>> read_chat_turns(const json& value) { return read_list(value, read_chat_turn); }

Result<std::vector<Attachment>> read_attachments(const json& value) { return read_list(value, read_attachment); }

}  // namespace cairn::cloud
