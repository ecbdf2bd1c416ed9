/*
 * Looks up the arguments of a plugin command, words the failures of reading them, and converts
 * bytes to and from JSON number lists.
 */
#include "plugins/plugin_args.h"

namespace cairn::plugins {

Error PluginArgs::error(std::string_view key, const Error& reason) const {
  return with_cause("invalid args `" + std::string(key) + "` for command `" + std::string(command_) + "`", reason);
}

const json* PluginArgs::find(std::string_view key) const {
  // Arguments that are not an object read as if the key were absent: required then fails as
  // missing, optional gives no value.
  if (!args_->is_object()) return nullptr;
  const auto it = args_->find(key);
  return it == args_->end() ? nullptr : &*it;
}

Error PluginArgs::missing(std::string_view key) const {
  return error(key, Error{"command " + std::string(command_) + " missing required key " + std::string(key)});
}

Result<std::string> read_byte_list(const json& value) {
  if (!value.is_array()) return invalid_type(value, "a sequence of bytes");
  std::string bytes;
  bytes.reserve(value.size());
  for (const json& item : value) {
    if (!item.is_number_unsigned() || item.get<std::uint64_t>() > 255) {
      // An integer out of range, such as 256 or -1, is a wrong value; 1.5 or a string is a wrong
      // type.
      if (item.is_number_integer() || item.is_number_unsigned()) return invalid_value(item, "u8");
      return invalid_type(item, "u8");
    }
    bytes.push_back(static_cast<char>(item.get<std::uint64_t>()));
  }
  return bytes;
}

ordered_json byte_list(std::string_view bytes) {
  ordered_json list = ordered_json::array();
  list.get_ref<ordered_json::array_t&>().reserve(bytes.size());
  // Going through unsigned char keeps byte 0xFF as 255; where char is signed it would enter the
  // list as -1.
  for (const char byte : bytes) list.push_back(static_cast<unsigned char>(byte));
  return list;
}

}  // namespace cairn::plugins
