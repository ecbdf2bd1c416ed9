#include "app/assistant_commands.h"

#include "app/managed.h"
#include "assistant/scope.h"

namespace cairn::app {
namespace {

using assistant::AssistantScope;

}  // namespace

void register_assistant_commands(Dispatcher& dispatcher) {
  dispatcher.register_handler(
      "ai_scope_sync",
      [](CommandArgs& args, const platform::AppHandle& app) -> CommandResult {
        auto scope = managed_state<AssistantScope>(app, "ai_scope_sync", "AssistantScope");
        if (!scope.has_value()) return scope.error();
        return ordered_json((*scope)->sync(args.record<std::vector<assistant::ScopeFolder>>("folders"),
                                           args.record<std::vector<assistant::ScopeNote>>("notes")));
      },
      {{"folders", record_reader([](const json& value) { return read_list(value, assistant::read_scope_folder); })},
       {"notes", record_reader([](const json& value) { return read_list(value, assistant::read_scope_note); })}});
  dispatcher.register_handler("ai_scope_count", [](CommandArgs&, const platform::AppHandle& app) -> CommandResult {
    auto scope = managed_state<AssistantScope>(app, "ai_scope_count", "AssistantScope");
    if (!scope.has_value()) return scope.error();
    return ordered_json((*scope)->count());
  });
}

}  // namespace cairn::app
