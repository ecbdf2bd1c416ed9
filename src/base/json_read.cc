/*
 * Turns parsed JSON values into C++ values or into a one-line reason for refusing them. The value
 * readers test the JSON type before they convert, and the integer readers share one template that
 * differs in target type and wording. RecordReader::open settles once which form a record may
 * have. find and absent_error then branch on object or array again at each field, so they rely on
 * that earlier check and on the value staying unchanged.
 */
#include "base/json_read.h"

#include <limits>

namespace cairn {

std::string describe_json_value(const json& value) {
  switch (value.type()) {
    case json::value_t::null:
      return "null";
    case json::value_t::boolean:
      return value.get<bool>() ? "boolean `true`" : "boolean `false`";
    case json::value_t::number_integer:
    case json::value_t::number_unsigned:
      return "integer `" + value.dump() + "`";
    case json::value_t::number_float:
      return "floating point `" + value.dump() + "`";
    case json::value_t::string:
      // With the replace handler, bytes that are not valid UTF-8 come out as U+FFFD; the default
      // handler would throw while the reason text is being built.
      return "string " + value.dump(-1, ' ', false, json::error_handler_t::replace);
    case json::value_t::array:
      return "sequence";
    case json::value_t::object:
      return "map";
    default:
      return "an unsupported value";
  }
}

Error invalid_type(const json& found, std::string_view expected) {
  return Error{"invalid type: " + describe_json_value(found) + ", expected " + std::string(expected)};
}

Error invalid_value(const json& found, std::string_view expected) {
  return Error{"invalid value: " + describe_json_value(found) + ", expected " + std::string(expected)};
}

Error missing_field(std::string_view key) { return Error{"missing field `" + std::string(key) + "`"}; }

Result<std::string> read_string(const json& value) {
  if (!value.is_string()) return invalid_type(value, "a string");
  return value.get<std::string>();
}

Result<bool> read_bool(const json& value) {
  if (!value.is_boolean()) return invalid_type(value, "a boolean");
  return value.get<bool>();
}

namespace {

// Integers of any width: a JSON number without fraction inside [min, max]. Floats are refused as a
// type, whatever their value, because the page never sends a whole number as 1.0.
template <class Int>
Result<Int> read_integer(const json& value, std::string_view expected) {
  // Unsigned goes first because is_number_integer() is true for unsigned values too. Read as
  // int64, 18446744073709551615 would turn into -1 and be misjudged.
  if (value.is_number_unsigned()) {
    const auto number = value.get<std::uint64_t>();
    if (number > static_cast<std::uint64_t>(std::numeric_limits<Int>::max())) {
      return invalid_value(value, expected);
    }
    return static_cast<Int>(number);
  }
  if (value.is_number_integer()) {
    const auto number = value.get<std::int64_t>();
    if constexpr (std::is_signed_v<Int>) {
      if (number < std::numeric_limits<Int>::min() || number > std::numeric_limits<Int>::max()) {
        return invalid_value(value, expected);
      }
    } else {
      // The sign is tested before the cast below: -1 cast to uint64 is 18446744073709551615, which
      // would pass the upper limit of a 64-bit target.
      if (number < 0) return invalid_value(value, expected);
      if (static_cast<std::uint64_t>(number) > std::numeric_limits<Int>::max()) {
        return invalid_value(value, expected);
      }
    }
    return static_cast<Int>(number);
  }
  // Whole numbers too big for 64 bits also end here, since the parser stores them as floating
  // point: 18446744073709551616 is an invalid type, not an invalid value.
  return invalid_type(value, expected);
}

}  // namespace

Result<std::int64_t> read_i64(const json& value) {
  return read_integer<std::int64_t>(value, "a signed 64-bit integer");
}
Result<std::int32_t> read_i32(const json& value) {
  return read_integer<std::int32_t>(value, "a signed 32-bit integer");
}
Result<std::uint64_t> read_u64(const json& value) {
  return read_integer<std::uint64_t>(value, "a non-negative integer");
}
Result<std::uint32_t> read_u32(const json& value) {
  return read_integer<std::uint32_t>(value, "a non-negative 32-bit integer");
}

Result<std::vector<std::string>> read_string_list(const json& value) { return read_list(value, read_string); }

Result<RecordReader> RecordReader::open(const json& value, std::string_view record_name,
                                        std::span<const std::string_view> field_keys, RecordForm form) {
  RecordReader reader(value, record_name, field_keys);
  if (value.is_object()) return reader;
  if (value.is_array() && form == RecordForm::kObjectOrArray) {
    // Only a surplus is refused here. A shorter array opens, and its missing tail counts as
    // absent: with three keys and [1, 2], a required third field fails with "invalid length 2",
    // while an optional one has no value. The empty key is harmless because absent_error ignores
    // the key for arrays.
    if (value.size() > field_keys.size()) return reader.absent_error({});
    return reader;
  }
  return invalid_type(value, "struct " + std::string(record_name));
}

const json* RecordReader::find(std::string_view key) const {
  if (value_->is_object()) {
    const auto it = value_->find(key);
    return it == value_->end() ? nullptr : &*it;
  }
  // A key's position in keys_ is its position in the array, so reordering the keys changes what
  // array input means. A key not listed in keys_ is never found here, though the object branch
  // would find it.
  for (std::size_t index = 0; index < keys_.size() && index < value_->size(); ++index) {
    if (keys_[index] == key) return &(*value_)[index];
  }
  return nullptr;
}

Error RecordReader::absent_error(std::string_view key) const {
  if (value_->is_object()) return missing_field(key);
  return Error{"invalid length " + std::to_string(value_->size()) + ", expected struct " + std::string(record_name_) +
               " with " + std::to_string(keys_.size()) + " elements"};
}

}  // namespace cairn
