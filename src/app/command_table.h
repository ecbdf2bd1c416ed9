#pragma once

// The table of the page's named commands as data: for each, its argument keys and kinds in reading
// order, the dispatcher's own default, whether it runs on the main thread or as a task, and which
// managed state its handler is handed. The dispatcher reads arguments from it and looks up the state
// the row names; the handlers live in one adapter file per command prefix, and every row has one.

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace cairn::app {

enum class ArgKind {
  kText,           // a JSON string
  kInteger,        // a JSON integer in the signed 64-bit range
  kCount,          // a JSON integer >= 0
  kOptionalCount,  // a JSON integer >= 0, or null / absent
  kOptionalText,   // a JSON string, or null / absent
  kBoolean,        // true or false
  kProvider,       // one of the four provider ids
  kTextList,       // a JSON array of strings
  kRecord,         // the JSON form of a record, read by the reader its handler registers
  kAnyJson,        // any JSON value, but present
};

enum class Execution {
  kMainThread,    // runs inside the dispatch, on the main thread
  kTask,          // a task on the runtime's async workers
  kBlockingTask,  // a task on the runtime's blocking pool: it waits on index reads, the document worker or a provider
};

// The managed state a command's handler is handed (app/command_state.h ties each to its type).
enum class StateParam { kNone, kSemanticHandle, kCryptoState, kDoclingWorker, kAssistantScope, kCloudService };

struct ArgSpec {
  std::string_view key;
  ArgKind kind;
  std::string_view record = {};                     // the record's name, for kRecord
  std::optional<std::uint64_t> default_count = {};  // applied by the dispatcher when absent or null
};

struct CommandSpec {
  std::string_view name;
  std::vector<ArgSpec> args;
  Execution execution;
  StateParam state = StateParam::kNone;
};

std::span<const CommandSpec> command_table();

// The state's type name, as the text for a state that is not managed gives it; empty for kNone.
std::string_view state_name(StateParam state);

// Exact, case-sensitive, whole-name match; null for any other name.
const CommandSpec* find_command(std::string_view name);

}  // namespace cairn::app
