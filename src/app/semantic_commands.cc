/*
 * Connects the page's semantic commands to the index: each handler takes its arguments by name,
 * calls one function of the semantic library and turns the result into JSON or passes its error
 * on. Changes, search, clusters and the graph go through the SemanticHandle itself, while the
 * status and related-notes reads use only its database path and current status.
 */
#include "app/semantic_commands.h"

#include "semantic/related.h"
#include "semantic/semantic_handle.h"
#include "semantic/status.h"

namespace cairn::app {
namespace {

using semantic::SemanticHandle;

// Shared by the commands that answer with a list: an error is passed through untouched, otherwise
// `serialize` is applied to each item in the order the index returned them.
template <class Item, class Serialize>
CommandResult list_or_error(const Result<std::vector<Item>>& result, Serialize serialize) {
  if (!result.has_value()) return result.error();
  // Created as an array because a default-constructed JSON value is null: a search without hits
  // must answer [] and not null.
  ordered_json list = ordered_json::array();
  for (const Item& item : *result) list.push_back(serialize(item));
  return list;
}

}  // namespace

void register_semantic_commands(Dispatcher& dispatcher) {
  // In a window run this registration happens before setup_app has put the SemanticHandle in the
  // managed state, so the handle may be used only inside the handlers, not while registering them.
  dispatcher.register_handler<SemanticHandle>(
      "queue_note_indexing", [](CommandArgs& args, SemanticHandle& handle, const host::AppHandle&) -> CommandResult {
        return null_or_error(semantic::send_index_request(handle, args.text("noteId"), args.text("title"),
                                                          args.text("content"), args.integer("updatedAt")));
      });
  dispatcher.register_handler<SemanticHandle>(
      "delete_note_index", [](CommandArgs& args, SemanticHandle& handle, const host::AppHandle&) -> CommandResult {
        return null_or_error(semantic::delete_note_index(handle, args.text("noteId")));
      });
  dispatcher.register_handler<SemanticHandle>(
      "hybrid_search", [](CommandArgs& args, SemanticHandle& handle, const host::AppHandle&) -> CommandResult {
        return list_or_error(semantic::hybrid_search(handle, args.text("query"), *args.optional_count("limit")),
                             semantic::serialize_search_hit);
      });
  dispatcher.register_handler<SemanticHandle>(
      "get_semantic_clusters", [](CommandArgs&, SemanticHandle& handle, const host::AppHandle&) -> CommandResult {
        return list_or_error(semantic::get_semantic_clusters(handle), semantic::serialize_semantic_cluster);
      });
  dispatcher.register_handler<SemanticHandle>(
      "get_knowledge_graph", [](CommandArgs&, SemanticHandle& handle, const host::AppHandle&) -> CommandResult {
        // The graph is one object and not a list, so its error is unwrapped here instead of in
        // list_or_error.
        auto graph = semantic::get_knowledge_graph(handle);
        if (!graph.has_value()) return graph.error();
        return semantic::serialize_knowledge_graph(*graph);
      });
  // The two reads below open their own query-only connection; the dispatcher runs them on the blocking
  // pool, so they never wait for the worker.
  dispatcher.register_handler<SemanticHandle>(
      "semantic_status", [](CommandArgs&, SemanticHandle& handle, const host::AppHandle&) -> CommandResult {
        return semantic::serialize_semantic_status(semantic::read_semantic_status(handle.db_path(), handle.status()));
      });
  dispatcher.register_handler<SemanticHandle>(
      "ai_related_notes", [](CommandArgs& args, SemanticHandle& handle, const host::AppHandle&) -> CommandResult {
        // The limit is passed on still optional, so a request without one leaves the choice to
        // related_notes_with_status.
        auto related = semantic::related_notes_with_status(handle.db_path(), handle.status(), args.text("noteId"),
                                                           args.optional_count("limit"));
        if (!related.has_value()) return related.error();
        return semantic::serialize_related_notes_result(*related);
      });
}

}  // namespace cairn::app
