/*
 * Turns a stored record, given as a parsed JSON value or as text, into its version and an ordered
 * list of texts, guided by a RecordShape. Both readers feed values into Members::put by declared
 * index. For a parsed value Members itself then checks that nothing is missing; for text,
 * read_text_record makes that check and the fields are simply taken.
 */
#include "crypto/record_reader.h"

#include <optional>

#include "base/text_record.h"

namespace cairn::crypto {
namespace {

// Collects a record's members as they are met and knows which are still missing.
class Members {
 public:
  explicit Members(const RecordShape& shape) : shape_(shape), seen_(shape.keys.size(), false) {
    // The version has its own field, so there is one text fewer than keys; an empty key list would
    // make this size wrap around.
    fields_.texts.resize(shape.keys.size() - 1);
  }

  std::optional<std::size_t> index_of(std::string_view key) const {
    for (std::size_t i = 0; i < shape_.keys.size(); ++i) {
      if (shape_.keys[i] == key) return i;
    }
    return std::nullopt;
  }

  Result<void> put(std::size_t index, const json& value) {
    seen_[index] = true;
    if (index == 0) {
      auto version = read_version(value);
      if (!version.has_value()) return version.error();
      fields_.version = *version;
      return {};
    }
    auto text = read_string(value);
    if (!text.has_value()) return text.error();
    // Key index 3 lands in texts[2], because index 0 is the version.
    fields_.texts[index - 1] = std::move(text).value();
    return {};
  }

  Result<RecordFields> finish_object() {
    for (std::size_t i = 0; i < shape_.keys.size(); ++i) {
      if (!seen_[i]) return missing_field(shape_.keys[i]);
    }
    return std::move(fields_);
  }

  RecordFields take() { return std::move(fields_); }

  Result<RecordFields> finish_array(std::size_t count) {
    if (count != shape_.keys.size()) {
      return Error{"invalid length " + std::to_string(count) + ", expected struct " + std::string(shape_.name) +
                   " with " + std::to_string(shape_.keys.size()) + " elements"};
    }
    return std::move(fields_);
  }

 private:
  // A JSON integer 0..255; fractions are floats whatever their value (1.0 and 1e0 included).
  static Result<std::uint8_t> read_version(const json& value) {
    // The JSON parser stores non-negative integers as unsigned, but a value built in code from an
    // int is signed even when positive, so both branches test the upper limit.
    if (value.is_number_unsigned()) {
      if (value.get<std::uint64_t>() > 255) return invalid_value(value, "u8");
      return static_cast<std::uint8_t>(value.get<std::uint64_t>());
    }
    if (value.is_number_integer()) {
      const auto number = value.get<std::int64_t>();
      if (number < 0 || number > 255) return invalid_value(value, "u8");
      return static_cast<std::uint8_t>(number);
    }
    return invalid_type(value, "u8");
  }

  // Held by reference, so the shape must outlive this object.
  const RecordShape& shape_;
  std::vector<bool> seen_;
  RecordFields fields_;
};

Error wrong_kind(const json& value, const RecordShape& shape) {
  return invalid_type(value, "struct " + std::string(shape.name));
}

}  // namespace

Result<RecordFields> read_record(const json& value, const RecordShape& shape) {
  Members members(shape);
  if (value.is_object()) {
    for (const auto& [key, member] : value.items()) {
      const auto index = members.index_of(key);
      if (!index.has_value()) continue;
      if (auto put = members.put(*index, member); !put.has_value()) return put.error();
    }
    // Reached after the members were read, so a wrong value is reported before a missing member.
    return members.finish_object();
  }
  if (value.is_array()) {
    // Surplus elements are not read but still count: an array of seven for six keys reads six,
    // then fails on its length. A wrong element is reported before a wrong length.
    for (std::size_t i = 0; i < value.size() && i < shape.keys.size(); ++i) {
      if (auto put = members.put(i, value[i]); !put.has_value()) return put.error();
    }
    return members.finish_array(value.size());
  }
  return wrong_kind(value, shape);
}

Result<RecordFields> read_record_text(std::string_view text, const RecordShape& shape) {
  std::vector<TextField> fields;
  for (const std::string_view key : shape.keys) fields.push_back({.key = key, .required = true});
  Members members(shape);
  // The text reader places every message and checks repeats, missing members and the array length.
  auto read = read_text_record(text, {.name = shape.name, .fields = fields},
                               [&members](std::size_t index, json& value) { return members.put(index, value); });
  if (!read.has_value()) return read.error();
  return members.take();
}

}  // namespace cairn::crypto
