#pragma once

// What a cloud chat sends besides the provider's framing: the last turns of the conversation, the
// notes the user attached (fenced as data, within a budget of characters) and the system prompt with
// the day the page names. Pure functions; any thread.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "cloud/records.h"

namespace cairn::cloud {

// The text trimmed of white space; when longer than `n` characters, its first `n` characters with the
// end trimmed again and "…" after them (so n + 1 characters at most).
std::string cut_text(std::string_view text, std::size_t n);

// The last eight turns, each cut to 8000 characters.
std::vector<ChatTurn> recent_turns(const std::vector<ChatTurn>& turns);

// The recent turns, with the attached notes put before the question in the last turn when that turn is
// the user's. At most 20,000 characters of one note and 40,000 of all notes are sent; notes beyond the
// budget are left out whole.
std::vector<ChatTurn> attach_notes_to_question(const std::vector<ChatTurn>& turns,
                                               const std::vector<Attachment>& attachments);

// The six fixed lines, and a line naming the day when `today` is not blank (cut to 60 characters).
std::string build_system_prompt(std::string_view today);

// The question's size in characters: the trimmed text of the last turn when its role is exactly "user",
// else 0.
std::size_t question_size(const std::vector<ChatTurn>& turns);

}  // namespace cairn::cloud
