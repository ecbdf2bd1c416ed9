#pragma once

// Reading JSON values and records sent by the page. One reader serves every argument and record of
// every command, so that all of them refuse bad input with the same reason texts:
//   "invalid type: {found}, expected {expected}"   a value of the wrong JSON type
//   "invalid value: {found}, expected {expected}"  the right type but out of range (a negative count)
//   "missing field `{key}`"                        a required field of a record is absent
//   "invalid length {n}, expected struct {Name} with {m} elements"
// Records ignore keys they do not list, take null as absent for optional fields and refuse fractions for
// integer fields. Most are also accepted as an array of their field values in declared order; a record
// that says so accepts only an object.
// Pure functions; any thread.

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"

namespace cairn {

using json = nlohmann::json;
using ordered_json = nlohmann::ordered_json;

// How a value appears in a reason: null, boolean `true`, integer `5`, floating point `1.5`,
// string "abc", sequence, map.
std::string describe_json_value(const json& value);

Error invalid_type(const json& found, std::string_view expected);
Error invalid_value(const json& found, std::string_view expected);
Error missing_field(std::string_view key);

Result<std::string> read_string(const json& value);
Result<bool> read_bool(const json& value);
Result<std::int64_t> read_i64(const json& value);
Result<std::int32_t> read_i32(const json& value);
Result<std::uint64_t> read_u64(const json& value);
Result<std::uint32_t> read_u32(const json& value);

// A JSON array read item by item in order; the first item that fails fails the whole list.
template <class ReadItem>
auto read_list(const json& value, ReadItem read_item)
    -> Result<std::vector<std::remove_cvref_t<decltype(read_item(value).value())>>> {
  using Item = std::remove_cvref_t<decltype(read_item(value).value())>;
  if (!value.is_array()) return invalid_type(value, "a sequence");
  std::vector<Item> items;
  items.reserve(value.size());
  for (const json& element : value) {
    auto item = read_item(element);
    if (!item.has_value()) return item.error();
    items.push_back(std::move(item).value());
  }
  return items;
}

Result<std::vector<std::string>> read_string_list(const json& value);

// The value type a reader such as read_string gives.
template <class Read>
using ReadValue = std::remove_cvref_t<decltype(std::declval<Read&>()(std::declval<const json&>()).value())>;

// The one reading of an optional field, for records and plugin arguments alike: absent (`value` is
// null) or JSON null gives no value, anything else must read.
template <class Read>
Result<std::optional<ReadValue<Read>>> read_optional(const json* value, Read read) {
  if (value == nullptr || value->is_null()) return std::optional<ReadValue<Read>>();
  auto read_value = read(*value);
  if (!read_value.has_value()) return read_value.error();
  return std::optional<ReadValue<Read>>(std::move(read_value).value());
}

// Which JSON forms a record is read from. The array form is the field values in declared order.
enum class RecordForm { kObjectOrArray, kObjectOnly };

// The fields of one record. Open it with the record's name and its field keys in declared order,
// then read each field with a value reader.
class RecordReader {
 public:
  // The reader keeps views of `value`, `record_name` and `field_keys`: they must outlive it (the keys
  // are usually a static array). A form it does not accept is refused as
  // "invalid type: {found}, expected struct {Name}".
  static Result<RecordReader> open(const json& value, std::string_view record_name,
                                   std::span<const std::string_view> field_keys,
                                   RecordForm form = RecordForm::kObjectOrArray);

  // Absent is an error; null goes to the value reader (which refuses it unless it reads any JSON).
  template <class Read>
  auto required(std::string_view key, Read read) const -> decltype(read(std::declval<const json&>())) {
    const json* value = find(key);
    if (value == nullptr) return absent_error(key);
    return read(*value);
  }

  // Absent or null gives no value.
  template <class Read>
  auto optional(std::string_view key, Read read) const -> Result<std::optional<ReadValue<Read>>> {
    return read_optional(find(key), read);
  }

  // Absent or null leaves `target` as it is; a value is read into it.
  template <class Read, class Target>
  Result<void> optional_into(std::string_view key, Read read, Target& target) const {
    auto value = optional(key, read);
    if (!value.has_value()) return value.error();
    if (value->has_value()) target = std::move(**value);
    return {};
  }

  // Absent gives the fallback; a present value, null included, must read.
  template <class Read, class Value>
  auto with_default(std::string_view key, Read read, Value fallback) const
      -> decltype(read(std::declval<const json&>())) {
    const json* value = find(key);
    if (value == nullptr) return fallback;
    return read(*value);
  }

 private:
  RecordReader(const json& value, std::string_view record_name, std::span<const std::string_view> keys)
      : value_(&value), record_name_(record_name), keys_(keys) {}

  const json* find(std::string_view key) const;
  Error absent_error(std::string_view key) const;

  const json* value_;
  std::string_view record_name_;
  std::span<const std::string_view> keys_;
};

}  // namespace cairn
