#pragma once

// The arguments of one command, read from the request's JSON object in the order of the command
// table. The first argument that cannot be read rejects the command with
//   "invalid args `{key}` for command `{name}`: {reason}"
// where a missing key's reason is "command {name} missing required key {key}"; an argument of any JSON
// takes every value but null, which gets the missing key's reason too. Handlers then take their values
// by key; asking for a key or kind the table does not give the command is a programming error and
// throws std::logic_error, which the dispatcher's last-resort catch turns into an error.

#include <any>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "app/command_table.h"
#include "base/json_read.h"
#include "base/result.h"
#include "cloud/provider.h"

namespace cairn::app {

// Reads one record (or list of records) argument; the reason of a failure goes into the argument-error
// text. Registered by the handler that owns the record.
using RecordReader = std::function<Result<std::any>(const json& value)>;
using RecordReaders = std::map<std::string, RecordReader, std::less<>>;

// Turns a typed reader into a RecordReader.
template <class Read>
RecordReader record_reader(Read read) {
  return [read](const json& value) -> Result<std::any> {
    auto record = read(value);
    if (!record.has_value()) return record.error();
    return std::any(std::move(record).value());
  };
}

class CommandArgs {
 public:
  using Value = std::variant<std::monostate, std::string, std::int64_t, std::uint64_t, bool, cloud::Provider,
                             std::vector<std::string>, std::any, json>;

  std::string& text(std::string_view key) { return get<std::string>(key); }
  std::int64_t integer(std::string_view key) { return get<std::int64_t>(key); }
  std::uint64_t count(std::string_view key) { return get<std::uint64_t>(key); }
  std::optional<std::uint64_t> optional_count(std::string_view key);
  std::optional<std::string> optional_text(std::string_view key);
  bool boolean(std::string_view key) { return get<bool>(key); }
  cloud::Provider provider(std::string_view key) { return get<cloud::Provider>(key); }
  std::vector<std::string>& text_list(std::string_view key) { return get<std::vector<std::string>>(key); }
  json& any_json(std::string_view key) { return get<json>(key); }
  template <class Record>
  Record& record(std::string_view key) {
    Record* record = std::any_cast<Record>(&get<std::any>(key));
    if (record == nullptr) throw std::logic_error("argument " + std::string(key) + " holds another record");
    return *record;
  }

  void add(std::string_view key, Value value) { values_.emplace_back(key, std::move(value)); }

 private:
  Value& find(std::string_view key);
  template <class T>
  T& get(std::string_view key) {
    T* value = std::get_if<T>(&find(key));
    if (value == nullptr) throw std::logic_error("argument " + std::string(key) + " read as another kind");
    return *value;
  }

  std::vector<std::pair<std::string_view, Value>> values_;
};

Error argument_error(std::string_view command, std::string_view key, const Error& reason);

Result<CommandArgs> read_command_args(const CommandSpec& spec, const json& args, const RecordReaders& records);

}  // namespace cairn::app
