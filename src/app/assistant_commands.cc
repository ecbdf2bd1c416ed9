/*
 * Connects the assistant's command names to the functions that do the work. A handler takes its
 * checked arguments by key, calls into the assistant code and returns the result or an error.
 * Answering a question needs the semantic index, and the two scope commands work on the managed
 * AssistantScope; the others are handed no state. Names, argument keys and states must agree with
 * the rows of the command table.
 */
#include "app/assistant_commands.h"

#include "assistant/ask.h"
#include "assistant/local_model.h"
#include "assistant/scope.h"
#include "semantic/semantic_handle.h"

namespace cairn::app {
namespace {

using assistant::AssistantScope;

}  // namespace

void register_assistant_commands(Dispatcher& dispatcher) {
  // Runs on the blocking pool: the road waits for the index, one step after the other.
  dispatcher.register_handler<semantic::SemanticHandle>(
      "ai_assistant_ask",
      [](CommandArgs& args, semantic::SemanticHandle& handle, const host::AppHandle&) -> CommandResult {
        // Opened anew for each question and held until the handler returns, because the call below
        // is handed only the object behind it.
        auto model = assistant::open_local_model();
        auto answer =
            assistant::answer_question(args.record<assistant::AskInput>("input"), handle, *model, system_clock());
        if (!answer.has_value()) return answer.error();
        return assistant::serialize_assistant_answer(*answer);
      },
      {{"input", record_reader(assistant::read_ask_input)}});
  dispatcher.register_handler("ai_assistant_local_status", [](CommandArgs&, const host::AppHandle&) -> CommandResult {
    return assistant::serialize_local_ai_status(assistant::local_ai_status());
  });
  dispatcher.register_handler("ai_pedel_interpret", [](CommandArgs& args, const host::AppHandle&) -> CommandResult {
    auto model = assistant::open_local_model();
    // The schema is not null here: reading the arguments rejects a null of this kind as a missing
    // key.
    return assistant::interpret_caretaker_request(*model, args.text("system"), args.text("request"),
                                                  args.any_json("schema"));
  });
  dispatcher.register_handler<AssistantScope>(
      "ai_scope_sync",
      [](CommandArgs& args, AssistantScope& scope, const host::AppHandle&) -> CommandResult {
        // These vector types must be exactly what the readers below produce, because record()
        // casts a std::any and throws on any other type.
        return ordered_json(scope.sync(args.record<std::vector<assistant::ScopeFolder>>("folders"),
                                       args.record<std::vector<assistant::ScopeNote>>("notes")));
      },
      {{"folders", record_reader([](const json& value) { return read_list(value, assistant::read_scope_folder); })},
       {"notes", record_reader([](const json& value) { return read_list(value, assistant::read_scope_note); })}});
  dispatcher.register_handler<AssistantScope>(
      "ai_scope_count", [](CommandArgs&, AssistantScope& scope, const host::AppHandle&) -> CommandResult {
        return ordered_json(scope.count());
      });
}

}  // namespace cairn::app
