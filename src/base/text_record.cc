#include "base/text_record.h"

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "base/json_parse.h"
#include "base/text.h"

namespace cairn {
namespace {

bool is_json_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The parser's own words, without its prefix and without an echo of what it read.
std::string syntax_reason(std::string_view what) {
  std::string_view reason = what;
  if (const auto found = reason.find("parse error"); found != std::string_view::npos) {
    if (const auto colon = reason.find(": ", found); colon != std::string_view::npos) reason.remove_prefix(colon + 2);
  }
  if (const auto echo = reason.find("; last read"); echo != std::string_view::npos) reason = reason.substr(0, echo);
  return std::string(reason);
}

// Walks the text once. Each value is cut out by its extent and parsed on its own, so a message can
// point at it, and a large member is held once, in the value handed to the taker.
class Walker {
 public:
  Walker(std::string_view text, const TextRecordShape& shape, const TakeField& take)
      : text_(text), shape_(shape), take_(take), seen_(shape.fields.size(), false) {}

  Result<void> read() {
    skip_space();
    if (done()) return at_end("EOF while parsing a value");
    Result<void> read = text_[pos_] == '{' ? read_object() : text_[pos_] == '[' ? read_array() : read_other();
    if (!read.has_value()) return read;
    skip_space();
    if (!done()) return at(Error{"trailing characters"}, pos_);
    return {};
  }

 private:
  Result<void> read_object() {
    ++pos_;
    skip_space();
    if (done()) return at_end("EOF while parsing an object");
    if (text_[pos_] != '}') {
      while (true) {
        if (text_[pos_] != '"') return at(Error{"key must be a string"}, pos_);
        auto key = parse_value();
        if (!key.has_value()) return key.error();
        const std::size_t key_last = pos_ - 1;
        const auto index = index_of(key->get_ref<const std::string&>());
        if (index.has_value() && seen_[*index]) {
          return at(Error{"duplicate field `" + std::string(shape_.fields[*index].key) + "`"}, key_last);
        }
        skip_space();
        if (done()) return at_end("EOF while parsing an object");
        if (text_[pos_] != ':') return at(Error{"expected `:`"}, pos_);
        ++pos_;
        skip_space();
        if (done()) return at_end("EOF while parsing a value");
        auto value = parse_value(index.has_value() ? Keep::kValue : Keep::kCheckOnly);
        if (!value.has_value()) return value.error();
        if (index.has_value()) {
          seen_[*index] = true;
          if (auto taken = take_(*index, *value); !taken.has_value()) return at(taken.error(), pos_ - 1);
        }
        skip_space();
        if (done()) return at_end("EOF while parsing an object");
        if (text_[pos_] == '}') break;
        if (text_[pos_] != ',') return at(Error{"expected `,` or `}`"}, pos_);
        ++pos_;
        skip_space();
        if (done()) return at_end("EOF while parsing an object");
        if (text_[pos_] == '}') return at(Error{"trailing comma"}, pos_);
      }
    }
    const std::size_t close = pos_++;
    for (std::size_t i = 0; i < shape_.fields.size(); ++i) {
      if (shape_.fields[i].required && !seen_[i]) return at(missing_field(shape_.fields[i].key), close);
    }
    return {};
  }

  Result<void> read_array() {
    std::size_t count = 0;
    ++pos_;
    skip_space();
    if (done()) return at_end("EOF while parsing a list");
    if (text_[pos_] != ']') {
      while (true) {
        auto value = parse_value(count < shape_.fields.size() ? Keep::kValue : Keep::kCheckOnly);
        if (!value.has_value()) return value.error();
        if (count < shape_.fields.size()) {
          if (auto taken = take_(count, *value); !taken.has_value()) return at(taken.error(), pos_ - 1);
        }
        ++count;
        skip_space();
        if (done()) return at_end("EOF while parsing a list");
        if (text_[pos_] == ']') break;
        if (text_[pos_] != ',') return at(Error{"expected `,` or `]`"}, pos_);
        ++pos_;
        skip_space();
        if (done()) return at_end("EOF while parsing a list");
        if (text_[pos_] == ']') return at(Error{"trailing comma"}, pos_);
      }
    }
    const std::size_t close = pos_++;
    if (count != shape_.fields.size()) {
      return at(Error{"invalid length " + std::to_string(count) + ", expected struct " + std::string(shape_.name) +
                      " with " + std::to_string(shape_.fields.size()) + " elements"},
                close);
    }
    return {};
  }

  Result<void> read_other() {
    auto value = parse_value();
    if (!value.has_value()) return value.error();
    return at(invalid_type(*value, "struct " + std::string(shape_.name)), pos_ - 1);
  }

  std::optional<std::size_t> index_of(std::string_view key) const {
    for (std::size_t i = 0; i < shape_.fields.size(); ++i) {
      if (shape_.fields[i].key == key) return i;
    }
    return std::nullopt;
  }

  // Whether a value is wanted or only checked (an unknown member's).
  enum class Keep { kValue, kCheckOnly };

  // Parses the value that starts at pos_ and moves past it; a checked-only value comes back as null.
  Result<json> parse_value(Keep keep = Keep::kValue) {
    const std::size_t start = pos_;
    if (auto plain = plain_string(start); plain.has_value()) {
      pos_ = start + plain->size() + 2;
      return keep == Keep::kValue ? json(std::string(*plain)) : json();
    }
    const std::size_t end = value_end(start);
    // The shared limit holds for the whole text, which may be handed on as it is (a worker's progress
    // line becomes an event), and a member sits one level inside the record. The library's parser
    // stays below because it tells the byte where a syntax error is, which the shared one does not.
    const std::string_view slice = text_.substr(start, end - start);
    if (json_nesting_depth(slice) >= kMaxJsonDepth) return at(Error{std::string(kJsonTooDeepText)}, start);
    try {
      json value = json::parse(text_.begin() + start, text_.begin() + end);
      pos_ = end;
      return value;
    } catch (const json::parse_error& error) {
      const std::size_t offset = start + (error.byte > 0 ? error.byte - 1 : 0);
      return at(Error{syntax_reason(error.what())}, std::min(offset, text_.size() - 1));
    } catch (const json::exception& error) {
      // A number too large for a double, for instance.
      return at(Error{syntax_reason(error.what())}, end - 1);
    }
  }

  // The content of a string value that has no escape and no control character, when it is valid
  // UTF-8: then its value is its bytes. Taken without the parser, which builds a string a byte at a
  // time; a converted document's text may be tens of megabytes.
  std::optional<std::string_view> plain_string(std::size_t start) const {
    if (text_[start] != '"') return std::nullopt;
    for (std::size_t i = start + 1; i < text_.size(); ++i) {
      const auto c = static_cast<unsigned char>(text_[i]);
      if (c == '"') {
        const std::string_view content = text_.substr(start + 1, i - start - 1);
        if (!is_valid_utf8(content)) return std::nullopt;
        return content;
      }
      if (c == '\\' || c < 0x20) return std::nullopt;
    }
    return std::nullopt;
  }

  // One past the last byte of the value that starts at `start`: a string to its closing quote, an
  // object or array to its matching bracket, anything else up to the next delimiter. A defect inside
  // is left for the parser to name.
  std::size_t value_end(std::size_t start) const {
    const char first = text_[start];
    if (first == '"') return string_end(start);
    if (first == '{' || first == '[') {
      std::size_t depth = 0;
      for (std::size_t i = start; i < text_.size();) {
        const char c = text_[i];
        if (c == '"') {
          i = string_end(i);
          continue;
        }
        if (c == '{' || c == '[') ++depth;
        if ((c == '}' || c == ']') && --depth == 0) return i + 1;
        ++i;
      }
      return text_.size();
    }
    std::size_t i = start;
    while (i < text_.size() && !is_json_space(text_[i]) && text_[i] != ',' && text_[i] != '}' && text_[i] != ']') ++i;
    return i == start ? start + 1 : i;
  }

  std::size_t string_end(std::size_t start) const {
    for (std::size_t i = start + 1; i < text_.size(); ++i) {
      if (text_[i] == '\\') {
        ++i;
      } else if (text_[i] == '"') {
        return i + 1;
      }
    }
    return text_.size();
  }

  Error at(const Error& error, std::size_t offset) const {
    std::size_t line = 1;
    std::size_t line_start = 0;
    for (std::size_t i = 0; i < offset && i < text_.size(); ++i) {
      if (text_[i] == '\n') {
        ++line;
        line_start = i + 1;
      }
    }
    return Error{error.message + " at line " + std::to_string(line) + " column " +
                 std::to_string(offset - line_start + 1)};
  }

  // The text ended early: the place is its last byte (column 0 for an empty text).
  Error at_end(std::string_view reason) const {
    if (text_.empty()) return Error{std::string(reason) + " at line 1 column 0"};
    return at(Error{std::string(reason)}, text_.size() - 1);
  }

  void skip_space() {
    while (pos_ < text_.size() && is_json_space(text_[pos_])) ++pos_;
  }
  bool done() const { return pos_ >= text_.size(); }

  std::string_view text_;
  const TextRecordShape& shape_;
  const TakeField& take_;
  std::vector<bool> seen_;
  std::size_t pos_ = 0;
};

}  // namespace

Result<void> read_text_record(std::string_view text, const TextRecordShape& shape, const TakeField& take) {
  return Walker(text, shape, take).read();
}

}  // namespace cairn
