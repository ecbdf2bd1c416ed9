#pragma once

// The records the page sends with a cloud chat: the turns of the conversation and the notes attached to
// the question. Read through the one JSON reader of the commands, so a bad element fails the whole
// list with the reader's own reason ("missing field `text`", "invalid type: sequence, expected struct
// Attachment"); unknown keys are ignored, and an element must be an object. Pure functions; any thread.

#include <string>
#include <vector>

#include "base/json_read.h"
#include "base/result.h"

namespace cairn::cloud {

// One turn as the page sends it. Only the exact role "assistant" is an answer of the model; every
// other role is the user's, but where the user's role is asked for, only the exact text "user" counts.
struct ChatTurn {
  std::string role = {};  // "role", required
  std::string text = {};  // "text", required

  bool operator==(const ChatTurn&) const = default;
};

// A note the user attached to the question.
struct Attachment {
  std::string title = {};  // "title", required
  std::string text = {};   // "text", required

  bool operator==(const Attachment&) const = default;
};

Result<ChatTurn> read_chat_turn(const json& value);
Result<Attachment> read_attachment(const json& value);

// The arguments "turns" and "attachments": a JSON array of records; anything else is refused.
Result<std::vector<ChatTurn>> read_chat_turns(const json& value);
Result<std::vector<Attachment>> read_attachments(const json& value);

}  // namespace cairn::cloud
