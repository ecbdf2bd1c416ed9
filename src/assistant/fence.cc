#include "assistant/fence.h"

namespace cairn::assistant {
namespace {

std::string replace_all(std::string_view text, std::string_view from, std::string_view to) {
  std::string out;
  out.reserve(text.size());
  std::size_t at = 0;
  while (true) {
    const std::size_t found = text.find(from, at);
    if (found == std::string_view::npos) break;
    out.append(text.substr(at, found - at)).append(to);
    at = found + from.size();
  }
  out.append(text.substr(at));
  return out;
}

}  // namespace

std::string escape_fence_marks(std::string_view text) {
  // The look-alikes hold no "<" or ">" byte, so the second pass cannot meet what the first wrote.
  return replace_all(replace_all(text, kFenceOpen, kFenceOpenLookAlike), kFenceClose, kFenceCloseLookAlike);
}

void append_fenced_text(std::string& out, std::string_view text) {
  out.append(kFenceOpen).append("\n");
  out.append(escape_fence_marks(text));
  out.append("\n").append(kFenceClose).append("\n");
}

}  // namespace cairn::assistant
