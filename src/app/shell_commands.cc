/*
 * Adds the handlers for the interface language and the crash-report setting; neither uses a
 * managed service, so both are registered without a state type.
 */
#include "app/shell_commands.h"

#include "app/crash_reports.h"
#include "base/language.h"

namespace cairn::app {

void register_shell_commands(Dispatcher& dispatcher) {
  dispatcher.register_handler("set_language", [](CommandArgs& args, const host::AppHandle&) -> CommandResult {
    set_language(args.text("language"));
    // A language change has no result to report.
    return ordered_json(nullptr);
  });
  dispatcher.register_handler("set_crash_reports", [](CommandArgs& args, const host::AppHandle& app) {
    return null_or_error(set_crash_reports(app, args.boolean("enabled")));
  });
}

}  // namespace cairn::app
