#include "app/shell_commands.h"

#include "base/language.h"

namespace cairn::app {

void register_shell_commands(Dispatcher& dispatcher) {
  dispatcher.register_handler("set_language", [](CommandArgs& args, const platform::AppHandle&) -> CommandResult {
    set_language(args.text("language"));
    return ordered_json(nullptr);
  });
}

}  // namespace cairn::app
