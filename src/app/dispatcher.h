#pragma once

// The dispatcher of the page's named commands. It matches a request's name against the command table,
// reads the arguments in table order, and calls the handler that the owning subsystem registered:
// commands of the main thread run inside the dispatch, the others as runtime tasks that read their
// arguments inside the task. Names without a registered handler are not handled.
//
// Handlers are registered at start-up, before the first dispatch; after that the dispatcher is only
// read, so dispatch may be called from the main thread while tasks run elsewhere.

#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "app/command_args.h"
#include "base/json_read.h"
#include "base/result.h"
#include "host/app_handle.h"
#include "host/command_request.h"

namespace cairn::app {

// A handler's success value (null for none) or its failure text, which rejects the request unchanged.
using CommandResult = Result<ordered_json>;
using CommandHandler = std::function<CommandResult(CommandArgs& args, const host::AppHandle& app)>;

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

  // Returns false, without touching the request, for a name that has no handler; otherwise answers
  // the request (main-thread commands) or spawns the task that will, and returns true.
  bool dispatch_command(host::CommandRequest& request) const;

 private:
  struct Binding {
    const CommandSpec* spec;
    CommandHandler handler;
    RecordReaders records;
  };

  void run(const Binding& binding, host::CommandRequest& request) const;

  host::AppHandle app_;
  std::map<std::string, Binding, std::less<>> bindings_;
};

}  // namespace cairn::app
