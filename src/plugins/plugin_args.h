#pragma once

// Reading the arguments of a plugin command, with the texts the page's own commands use:
//   "invalid args `{key}` for command `{command}`: {reason}"
// where a missing key's reason is "command {command} missing required key {key}" and other reasons
// are the JSON readers' ("invalid type: ..., expected ..."). An "options" argument is a record whose
// keys the plugin lists; absent or null options read as an empty record. Pure; any thread.

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "base/json_read.h"
#include "base/result.h"

namespace cairn::plugins {

class PluginArgs {
 public:
  // Keeps views of both: they must outlive the reader.
  PluginArgs(std::string_view command, const json& args) : command_(command), args_(&args) {}

  template <class Read>
  auto required(std::string_view key, Read read) const -> decltype(read(std::declval<const json&>())) {
    const json* value = find(key);
    if (value == nullptr) return missing(key);
    auto read_value = read(*value);
    if (!read_value.has_value()) return error(key, read_value.error());
    return read_value;
  }

  // Absent or null gives no value.
  template <class Read>
  auto optional(std::string_view key, Read read) const -> Result<std::optional<ReadValue<Read>>> {
    auto read_value = read_optional(find(key), read);
    if (!read_value.has_value()) return error(key, read_value.error());
    return read_value;
  }

  // The record under `key` (usually "options"), read by `read(RecordReader&)`; absent or null reads
  // as an empty record.
  template <class Read>
  auto record(std::string_view key, std::string_view record_name, std::span<const std::string_view> fields,
              Read read) const -> decltype(read(std::declval<const RecordReader&>())) {
    static const json kEmpty = json::object();
    const json* value = find(key);
    if (value == nullptr || value->is_null()) value = &kEmpty;
    auto reader = RecordReader::open(*value, record_name, fields);
    if (!reader.has_value()) return error(key, reader.error());
    auto read_value = read(*reader);
    if (!read_value.has_value()) return error(key, read_value.error());
    return read_value;
  }

  Error error(std::string_view key, const Error& reason) const;

 private:
  const json* find(std::string_view key) const;
  Error missing(std::string_view key) const;

  std::string_view command_;
  const json* args_;
};

// Bytes sent as a list of numbers 0 to 255 (a typed array in the page), returned as a list of numbers.
Result<std::string> read_byte_list(const json& value);
ordered_json byte_list(std::string_view bytes);

}  // namespace cairn::plugins
