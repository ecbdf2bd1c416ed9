/*
 * Turns a request's JSON into typed values, guided by the command's row in the table. Reading goes
 * argument by argument and stops at the first failure, so a handler sees either a full set or
 * nothing. Each value is stored as the variant alternative its reader produced, and the getters
 * later ask for that same alternative. Bad input comes back as an Error, while a mismatch between
 * table and handler throws.
 */
#include "app/command_args.h"

#include <stdexcept>

namespace cairn::app {

// Empty only when the argument was absent or null and its row has no default; with a default, the
// stored count is returned.
std::optional<std::uint64_t> CommandArgs::optional_count(std::string_view key) {
  Value& value = find(key);
  if (std::holds_alternative<std::monostate>(value)) return std::nullopt;
  return get<std::uint64_t>(key);
}

std::optional<std::string> CommandArgs::optional_text(std::string_view key) {
  Value& value = find(key);
  if (std::holds_alternative<std::monostate>(value)) return std::nullopt;
  return get<std::string>(key);
}

CommandArgs::Value& CommandArgs::find(std::string_view key) {
  // A plain scan over the few arguments of one command. The stored keys are views, so the text of
  // the table's rows must outlive these values.
  for (auto& [name, value] : values_) {
    if (name == key) return value;
  }
  throw std::logic_error("no argument " + std::string(key));
}

Error argument_error(std::string_view command, std::string_view key, const Error& reason) {
  return with_cause("invalid args `" + std::string(key) + "` for command `" + std::string(command) + "`", reason);
}

namespace {

template <class T>
Result<CommandArgs::Value> as_value(Result<T> read) {
  // Passed on without the argument's name, which read_command_args adds around the reason.
  if (!read.has_value()) return read.error();
  return CommandArgs::Value(std::move(read).value());
}

Result<CommandArgs::Value> read_present(const CommandSpec& spec, const ArgSpec& arg, const json& value,
                                        const RecordReaders& records) {
  switch (arg.kind) {
    case ArgKind::kText:
    case ArgKind::kOptionalText:
      return as_value(read_string(value));
    case ArgKind::kInteger:
      return as_value(read_i64(value));
    case ArgKind::kCount:
    case ArgKind::kOptionalCount:
      return as_value(read_u64(value));
    case ArgKind::kBoolean:
      return as_value(read_bool(value));
    case ArgKind::kProvider:
      return as_value(cloud::read_provider(value));
    case ArgKind::kTextList:
      return as_value(read_string_list(value));
    case ArgKind::kAnyJson:
      return CommandArgs::Value(value);
    case ArgKind::kRecord: {
      const auto reader = records.find(arg.key);
      // Readers are looked up by argument key, not by the record name in the table: for
      // ai_assistant_ask that is "input", not "AskInput".
      if (reader == records.end()) {
        throw std::logic_error("no reader for record argument " + std::string(arg.key) + " of " +
                               std::string(spec.name));
      }
      return as_value(reader->second(value));
    }
  }
  throw std::logic_error("unknown argument kind");
}

bool is_optional(ArgKind kind) { return kind == ArgKind::kOptionalCount || kind == ArgKind::kOptionalText; }

}  // namespace

Result<CommandArgs> read_command_args(const CommandSpec& spec, const json& args, const RecordReaders& records) {
  CommandArgs values;
  for (const ArgSpec& arg : spec.args) {
    const json* value = nullptr;
    // Anything but an object counts as having no keys, so it is accepted by a command without
    // required arguments. Keys the row does not name are ignored.
    if (args.is_object()) {
      const auto it = args.find(arg.key);
      if (it != args.end()) value = &*it;
    }
    if (is_optional(arg.kind) && (value == nullptr || value->is_null())) {
      // Without a limit, hybrid_search stores its row's default of 15, while ai_related_notes
      // stores an empty value that optional_count gives as nullopt.
      if (arg.default_count.has_value()) {
        values.add(arg.key, *arg.default_count);
      } else {
        values.add(arg.key, std::monostate{});
      }
      continue;
    }
    // Any JSON takes every value but null: a required argument given as null is as good as absent.
    if (value == nullptr || (arg.kind == ArgKind::kAnyJson && value->is_null())) {
      return argument_error(
          spec.name, arg.key,
          Error{"command " + std::string(spec.name) + " missing required key " + std::string(arg.key)});
    }
    // An optional argument that is present and not null is read as strictly as a required one.
    auto read = read_present(spec, arg, *value, records);
    if (!read.has_value()) return argument_error(spec.name, arg.key, read.error());
    values.add(arg.key, std::move(read).value());
  }
  return values;
}

}  // namespace cairn::app
