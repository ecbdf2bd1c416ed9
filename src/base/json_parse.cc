/*
 * Measures nesting by scanning the text before the parser runs, and turns the parser's exceptions
 * into Errors. Both parse functions go through parse_bounded, so they share one depth limit.
 * Values already in memory are measured by within_json_depth instead.
 */
#include "base/json_parse.h"

#include <utility>
#include <vector>

namespace cairn {
namespace {

template <class Json>
Result<Json> parse_bounded(std::string_view text) {
  if (json_nesting_depth(text) > kMaxJsonDepth) return Error{std::string(kJsonTooDeepText)};
  try {
    return Json::parse(text);
  } catch (const std::exception& error) {
    // nlohmann's parse errors, and running out of memory for a huge value.
    return Error{error.what()};
  }
}

}  // namespace

std::size_t json_nesting_depth(std::string_view text, std::size_t stop_after) {
  std::size_t depth = 0;
  std::size_t deepest = 0;
  bool in_string = false;
  bool escaped = false;
  for (const char c : text) {
    if (in_string) {
      // Only the character right after a backslash is exempt, so in "\\" the second backslash does
      // not escape the closing quote.
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > deepest) deepest = depth;
      // One level past the limit settles the answer: with 512 the scan returns 513 and leaves the
      // rest unread.
      if (deepest > stop_after) return deepest;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return deepest;
}

Result<json> parse_json(std::string_view text) { return parse_bounded<json>(text); }

Result<ordered_json> parse_ordered_json(std::string_view text) { return parse_bounded<ordered_json>(text); }

Error unparsed_json_error(std::string_view words, const Error& parse_error) {
  // The message text itself tells the two reasons apart, so parse_bounded must pass
  // kJsonTooDeepText on unchanged.
  if (parse_error.message == kJsonTooDeepText) return with_cause(words, parse_error);
  return Error{std::string(words)};
}

bool within_json_depth(const json& value, std::size_t max_depth) {
  // Holds containers and scalars still to be visited, each with its depth; the outermost value
  // counts as 1.
  std::vector<std::pair<const json*, std::size_t>> pending = {{&value, 1}};
  while (!pending.empty()) {
    // The pair is copied because pop_back destroys the original.
    const auto [item, depth] = pending.back();
    pending.pop_back();
    if (!item->is_structured()) continue;
    if (depth > max_depth) return false;
    for (const json& child : *item) pending.emplace_back(&child, depth + 1);
  }
  return true;
}

}  // namespace cairn
