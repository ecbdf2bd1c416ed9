#include "app/semantic_commands.h"

#include "app/managed.h"
#include "semantic/related.h"
#include "semantic/semantic_handle.h"
#include "semantic/status.h"

namespace cairn::app {
namespace {

using semantic::SemanticHandle;

Result<std::shared_ptr<SemanticHandle>> handle_for(const host::AppHandle& app, std::string_view command) {
  return managed_state<SemanticHandle>(app, command, "SemanticHandle");
}

template <class Item, class Serialize>
CommandResult list_or_error(const Result<std::vector<Item>>& result, Serialize serialize) {
  if (!result.has_value()) return result.error();
  ordered_json list = ordered_json::array();
  for (const Item& item : *result) list.push_back(serialize(item));
  return list;
}

}  // namespace

void register_semantic_commands(Dispatcher& dispatcher) {
  dispatcher.register_handler(
      "queue_note_indexing", [](CommandArgs& args, const host::AppHandle& app) -> CommandResult {
        auto handle = handle_for(app, "queue_note_indexing");
        if (!handle.has_value()) return handle.error();
        return null_or_error(semantic::send_index_request(**handle, args.text("noteId"), args.text("title"),
                                                          args.text("content"), args.integer("updatedAt")));
      });
  dispatcher.register_handler("delete_note_index", [](CommandArgs& args, const host::AppHandle& app) -> CommandResult {
    auto handle = handle_for(app, "delete_note_index");
    if (!handle.has_value()) return handle.error();
    return null_or_error(semantic::delete_note_index(**handle, args.text("noteId")));
  });
  dispatcher.register_handler("hybrid_search", [](CommandArgs& args, const host::AppHandle& app) -> CommandResult {
    auto handle = handle_for(app, "hybrid_search");
    if (!handle.has_value()) return handle.error();
    return list_or_error(semantic::hybrid_search(**handle, args.text("query"), *args.optional_count("limit")),
                         semantic::serialize_search_hit);
  });
  dispatcher.register_handler("get_semantic_clusters", [](CommandArgs&, const host::AppHandle& app) -> CommandResult {
    auto handle = handle_for(app, "get_semantic_clusters");
    if (!handle.has_value()) return handle.error();
    return list_or_error(semantic::get_semantic_clusters(**handle), semantic::serialize_semantic_cluster);
  });
  dispatcher.register_handler("get_knowledge_graph", [](CommandArgs&, const host::AppHandle& app) -> CommandResult {
    auto handle = handle_for(app, "get_knowledge_graph");
    if (!handle.has_value()) return handle.error();
    auto graph = semantic::get_knowledge_graph(**handle);
    if (!graph.has_value()) return graph.error();
    return semantic::serialize_knowledge_graph(*graph);
  });
  // The two reads below open their own query-only connection; the dispatcher runs them on the blocking
  // pool, so they never wait for the worker.
  dispatcher.register_handler("semantic_status", [](CommandArgs&, const host::AppHandle& app) -> CommandResult {
    auto handle = handle_for(app, "semantic_status");
    if (!handle.has_value()) return handle.error();
    return semantic::serialize_semantic_status(
        semantic::read_semantic_status((*handle)->db_path(), (*handle)->status()));
  });
  dispatcher.register_handler("ai_related_notes", [](CommandArgs& args, const host::AppHandle& app) -> CommandResult {
    auto handle = handle_for(app, "ai_related_notes");
    if (!handle.has_value()) return handle.error();
    auto related = semantic::related_notes_with_status((*handle)->db_path(), (*handle)->status(), args.text("noteId"),
                                                       args.optional_count("limit"));
    if (!related.has_value()) return related.error();
    return semantic::serialize_related_notes_result(*related);
  });
}

}  // namespace cairn::app
