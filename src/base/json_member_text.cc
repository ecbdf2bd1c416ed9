/*
 * Finds a member's value by walking the object's text and returns a view of it instead of a
 * rebuilt value. The skip functions each take a position and return the one just past what they
 * skipped, and member_json_text chains them through key, colon, value and comma. They rely on text
 * that has already been parsed; their bounds checks only keep the walk inside it.
 */
#include "base/json_member_text.h"

#include <cstddef>
#include <string>

#include "base/json_parse.h"

namespace cairn {
namespace {

bool is_white_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

std::size_t skip_white_space(std::string_view text, std::size_t at) {
  while (at < text.size() && is_white_space(text[at])) ++at;
  return at;
}

// Just past the string whose opening quote is at `at`.
std::size_t skip_string(std::string_view text, std::size_t at) {
  // A backslash takes the next character with it, so an escaped quote does not end the string.
  for (++at; at < text.size(); ++at) {
    if (text[at] == '\\') {
      ++at;
    } else if (text[at] == '"') {
      return at + 1;
    }
  }
  return text.size();
}

// Just past the value that starts at `at`.
std::size_t skip_value(std::string_view text, std::size_t at) {
  const char first = text[at];
  if (first == '"') return skip_string(text, at);
  if (first != '{' && first != '[') {
    // A number, true, false or null runs up to the next separator.
    while (at < text.size() && !is_white_space(text[at]) && text[at] != ',' && text[at] != '}' && text[at] != ']') {
      ++at;
    }
    return at;
  }
  std::size_t depth = 0;
  while (at < text.size()) {
    const char c = text[at];
    if (c == '"') {
      // Strings are skipped whole, so a bracket inside one does not change the depth.
      at = skip_string(text, at);
      continue;
    }
    ++at;
    if (c == '{' || c == '[') {
      // Both kinds of bracket share one count: {"a":[1]} goes 1, 2, 1, 0 and ends at the last
      // brace. Their pairing is not checked.
      ++depth;
    } else if ((c == '}' || c == ']') && --depth == 0) {
      return at;
    }
  }
  return at;
}

bool is_key(std::string_view quoted, std::string_view key) {
  // Without a backslash the key's text is its value, so cutting off the quotes is enough and no
  // parse is needed.
  if (quoted.find('\\') == std::string_view::npos) return quoted.substr(1, quoted.size() - 2) == key;
  // Escapes are resolved by the parser that read the request, so that both agree on the key.
  Result<json> parsed = parse_json(quoted);
  return parsed.has_value() && parsed->is_string() && parsed->get_ref<const std::string&>() == key;
}

}  // namespace

std::optional<std::string_view> member_json_text(std::string_view object_text, std::string_view key) {
  std::optional<std::string_view> found;
  std::size_t at = skip_white_space(object_text, 0);
  if (at == object_text.size() || object_text[at] != '{') return found;
  at = skip_white_space(object_text, at + 1);
  while (at < object_text.size() && object_text[at] == '"') {
    const std::size_t key_end = skip_string(object_text, at);
    const std::string_view quoted = object_text.substr(at, key_end - at);
    at = skip_white_space(object_text, key_end);
    if (at == object_text.size() || object_text[at] != ':') break;
    at = skip_white_space(object_text, at + 1);
    if (at == object_text.size()) break;
    const std::size_t value_end = skip_value(object_text, at);
    // The walk goes on after a match so that a later duplicate replaces it. The view points into
    // object_text, which must outlive it.
    if (is_key(quoted, key)) found = object_text.substr(at, value_end - at);
    at = skip_white_space(object_text, value_end);
    if (at < object_text.size() && object_text[at] == ',') at = skip_white_space(object_text, at + 1);
  }
  return found;
}

}  // namespace cairn
