#pragma once

// The dispatcher of the page's named commands. It matches a request's name against the command table,
// reads the arguments in table order, looks up the managed state the row names, and calls the handler
// that the owning subsystem registered: commands of the main thread run inside the dispatch, the others
// as runtime tasks that read their arguments inside the task. Names without a registered handler are
// not handled.
//
// Handlers are registered at start-up, before the first dispatch; a handler without a row, or a row
// without a handler, is a fault of the program and throws std::logic_error there. After that the
// dispatcher is only read, so dispatch may be called from the main thread while tasks run elsewhere.

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "app/command_args.h"
#include "app/command_state.h"
#include "base/json_read.h"
#include "base/result.h"
#include "host/app_handle.h"
#include "host/command_request.h"

namespace cairn::app {

// A handler's success value (null for none) or its failure text, which rejects the request unchanged.
using CommandResult = Result<ordered_json>;
using CommandHandler = std::function<CommandResult(CommandArgs& args, const host::AppHandle& app)>;
// The handler of a command whose row names a managed state, handed that state.
template <class State>
using StateCommandHandler = std::function<CommandResult(CommandArgs& args, State& state, const host::AppHandle& app)>;

// A handler's success without a value answers null.
inline CommandResult null_or_error(const Result<void>& result) {
  if (!result.has_value()) return result.error();
  return ordered_json(nullptr);
}

class Dispatcher {
 public:
  explicit Dispatcher(host::AppHandle app) : app_(std::move(app)) {}

  // Binds a handler to a command of the table, with the readers of its record arguments.
  void register_handler(std::string_view name, CommandHandler handler, RecordReaders records = {});

  // Binds a handler to a command whose row names the managed state of type State. Each call looks the
  // state up and hands it over, or answers "state {name} is not managed for command {command}".
  template <class State>
  void register_handler(std::string_view name, StateCommandHandler<State> handler, RecordReaders records = {}) {
    constexpr StateParam state = kStateColumn<State>;
    static_assert(state != StateParam::kNone, "a handler is handed only a state that the table's column names");
    bind(
        name, state,
        [command = std::string(name), handler = std::move(handler)](CommandArgs& args,
                                                                    const host::AppHandle& app) -> CommandResult {
          const auto managed = app.states().get<State>();
          if (managed == nullptr) return state_not_managed(state, command);
          return handler(args, *managed, app);
        },
        std::move(records));
  }

  // Throws std::logic_error naming the first command of the table that has no handler; called once
  // every handler is registered.
  void check_every_command_handled() const;

  // Returns false, without touching the request, for a name that has no handler; otherwise answers
  // the request (main-thread commands) or spawns the task that will, and returns true.
  bool dispatch_command(host::CommandRequest& request) const;

 private:
  struct Binding {
    const CommandSpec* spec;
    CommandHandler handler;
    RecordReaders records;
  };

  // `state` is the state the handler is handed, which must be the one the row names; nullopt for a
  // handler that is handed none.
  void bind(std::string_view name, std::optional<StateParam> state, CommandHandler handler, RecordReaders records);
  static Error state_not_managed(StateParam state, std::string_view command);
  void run(const Binding& binding, host::CommandRequest& request) const;

  host::AppHandle app_;
  std::map<std::string, Binding, std::less<>> bindings_;
};

}  // namespace cairn::app
