/*
 * Registers handlers against the rows of the command table and carries each request from its name
 * to its reply. bind checks a handler against its row once and keeps the row, from which
 * dispatch_command takes the execution kind and run the argument list. Main-thread and task
 * commands share run; they differ in where it is called and in who owns the request.
 */
#include "app/dispatcher.h"

#include <exception>
#include <memory>
#include <stdexcept>

#include "base/json_write.h"
#include "base/log.h"

namespace cairn::app {

void Dispatcher::register_handler(std::string_view name, CommandHandler handler, RecordReaders records) {
  bind(name, std::nullopt, std::move(handler), std::move(records));
}

void Dispatcher::bind(std::string_view name, std::optional<StateParam> state, CommandHandler handler,
                      RecordReaders records) {
  const CommandSpec* spec = find_command(name);
  if (spec == nullptr) throw std::logic_error("no command " + std::string(name) + " in the command table");
  if (state.has_value() && *state != spec->state) {
    // state_name is empty for kNone, so the message says "none" instead of leaving a gap.
    const std::string_view row_state = spec->state == StateParam::kNone ? "none" : state_name(spec->state);
    throw std::logic_error("the handler of command " + std::string(name) + " takes state " +
                           std::string(state_name(*state)) + ", but its row names " + std::string(row_state));
  }
  // Checked here so that a missing reader shows at start-up and not on the command's first call.
  for (const ArgSpec& arg : spec->args) {
    if (arg.kind == ArgKind::kRecord && !records.contains(arg.key)) {
      throw std::logic_error("command " + std::string(name) + " needs a reader for " + std::string(arg.key));
    }
  }
  // A second registration of the same name replaces the first. The binding keeps a pointer into
  // the table, so the rows must stay where they are.
  bindings_.insert_or_assign(std::string(name), Binding{spec, std::move(handler), std::move(records)});
}

void Dispatcher::check_every_command_handled() const {
  for (const CommandSpec& spec : command_table()) {
    if (!bindings_.contains(spec.name)) {
      throw std::logic_error("command " + std::string(spec.name) + " of the command table has no handler");
    }
  }
}

Error Dispatcher::state_not_managed(StateParam state, std::string_view command) {
  return Error{"state " + std::string(state_name(state)) + " is not managed for command " + std::string(command)};
}

bool Dispatcher::dispatch_command(host::CommandRequest& request) const {
  const auto found = bindings_.find(request.name);
  if (found == bindings_.end()) return false;
  const Binding& binding = found->second;
  switch (binding.spec->execution) {
    case Execution::kMainThread:
      run(binding, request);
      break;
    case Execution::kTask:
    // For both task kinds the request is moved out, so the caller must not use it afterwards. The
    // binding is captured by reference, which holds because map nodes stay in place and nothing is
    // registered after start-up.
    case Execution::kBlockingTask: {
      // The task owns the request; the dispatcher outlives every task it spawns (both live until the
      // process ends, and the hosts drain their tasks before they destroy either).
      auto task = [this, &binding, owned = std::make_shared<host::CommandRequest>(std::move(request))] {
        run(binding, *owned);
      };
      if (binding.spec->execution == Execution::kTask) {
        app_.runtime().spawn(std::move(task));
      } else {
        app_.runtime().spawn_blocking(std::move(task));
      }
      break;
    }
  }
  return true;
}

void Dispatcher::run(const Binding& binding, host::CommandRequest& request) const {
  host::CommandReply reply = Error{};
  try {
    auto args = read_command_args(*binding.spec, request.args, binding.records);
    if (!args.has_value()) {
      reply = args.error();
    } else {
      CommandResult result = binding.handler(*args, app_);
      reply = result.has_value() ? write_json(*result) : host::CommandReply(result.error());
    }
  } catch (const std::exception& error) {
    // A fault of ours, not of the request: answer it rather than leave the page waiting.
    log_line(kShellLog, "command " + request.name + " failed: " + error.what());
    reply = Error{"command " + request.name + " failed: " + error.what()};
  }
  // Stands after the try block so that success, bad arguments, a handler's error and a caught
  // exception all end in this one answer.
  request.respond(std::move(reply));
}

}  // namespace cairn::app
