/*
 * Fills named slots in a message text by scanning it once from left to right and copying values
 * without looking inside them.
 */
#include "cloud/messages.h"

namespace cairn::cloud {

std::string fill_message(std::string_view text, std::initializer_list<MessageSlot> slots) {
  std::string out;
  out.reserve(text.size());
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t open = text.find('{', at);
    if (open == std::string_view::npos) break;
    const std::size_t close = text.find('}', open + 1);
    if (close == std::string_view::npos) break;
    const std::string_view name = text.substr(open + 1, close - open - 1);
    const MessageSlot* slot = nullptr;
    for (const MessageSlot& candidate : slots) {
      // When two slots share a name, the last one wins.
      if (candidate.name == name) slot = &candidate;
    }
    if (slot == nullptr) {
      // Steps past the opening brace only, so in "{x {model}" the inner slot is still found and
      // filled.
      out.append(text.substr(at, open + 1 - at));
      at = open + 1;
      continue;
    }
    out.append(text.substr(at, open - at)).append(slot->value);
    at = close + 1;
  }
  out.append(text.substr(at));
  return out;
}

}  // namespace cairn::cloud
