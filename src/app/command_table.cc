/*
 * Holds the fixed list of commands that requests may name, with what is needed to run each one:
 * its arguments, how it is executed and which managed state it is handed. The list is the single
 * source for these facts: arguments are read by it, and handlers are registered against it.
 * Lookups hand out views and pointers into the list itself, which is built once and not changed
 * afterwards.
 */
#include "app/command_table.h"

namespace cairn::app {
namespace {

using K = ArgKind;
using E = Execution;
using S = StateParam;

// A row gives the name, the arguments, the execution and, where the handler is handed one, the
// state; a row that stops after the execution has no state. An argument gives its key and kind,
// then for a record the name of its type, and last a default count, as in the limit of
// hybrid_search. Rows may be reordered freely, but arguments are read in the order written: if
// both noteId and title of queue_note_indexing are bad, the error names noteId. A handler's keys
// and value kinds must change together with its row.
const std::vector<CommandSpec>& table() {
  // Grouped by the area whose work the commands do; each group's comment names the adapter file that
  // registers its handlers. The order of the rows is free.
  static const std::vector<CommandSpec> commands = {
      // Shell: shell_commands.cc
      {"set_language", {{"language", K::kText}}, E::kMainThread},
      {"set_crash_reports", {{"enabled", K::kBoolean}}, E::kMainThread},
      // Semantic index: semantic_commands.cc
      {"queue_note_indexing",
       {{"noteId", K::kText}, {"title", K::kText}, {"content", K::kText}, {"updatedAt", K::kInteger}},
       E::kMainThread,
       S::kSemanticHandle},
      {"delete_note_index", {{"noteId", K::kText}}, E::kMainThread, S::kSemanticHandle},
      {"hybrid_search",
       {{"query", K::kText}, {"limit", K::kOptionalCount, {}, 15}},
       E::kMainThread,
       S::kSemanticHandle},
      {"get_semantic_clusters", {}, E::kMainThread, S::kSemanticHandle},
      {"get_knowledge_graph", {}, E::kMainThread, S::kSemanticHandle},
      {"semantic_status", {}, E::kBlockingTask, S::kSemanticHandle},
      {"ai_related_notes", {{"noteId", K::kText}, {"limit", K::kOptionalCount}}, E::kBlockingTask, S::kSemanticHandle},
      // Notes assistant: assistant_commands.cc
      {"ai_assistant_ask", {{"input", K::kRecord, "AskInput"}}, E::kBlockingTask, S::kSemanticHandle},
      {"ai_assistant_local_status", {}, E::kTask},
      {"ai_pedel_interpret", {{"system", K::kText}, {"request", K::kText}, {"schema", K::kAnyJson}}, E::kTask},
      {"ai_scope_sync",
       {{"folders", K::kRecord, "list of ScopeFolder"}, {"notes", K::kRecord, "list of ScopeNote"}},
       E::kMainThread,
       S::kAssistantScope},
      {"ai_scope_count", {}, E::kMainThread, S::kAssistantScope},
      // Cloud chat: cloud_commands.cc
      {"cloud_ai_chat",
       {{"provider", K::kProvider},
        {"model", K::kText},
        {"turns", K::kRecord, "list of ChatTurn"},
        {"attachments", K::kRecord, "list of Attachment"},
        {"web", K::kBoolean},
        {"today", K::kText}},
       E::kBlockingTask,
       S::kCloudService},
      {"cloud_ai_list_models", {{"provider", K::kProvider}}, E::kBlockingTask, S::kCloudService},
      {"cloud_ai_set_key", {{"provider", K::kProvider}, {"key", K::kText}}, E::kMainThread, S::kCloudService},
      {"cloud_ai_clear_key", {{"provider", K::kProvider}}, E::kMainThread, S::kCloudService},
      {"cloud_ai_key_status", {{"provider", K::kProvider}}, E::kMainThread, S::kCloudService},
      {"cloud_ai_audit_tail", {{"limit", K::kCount}}, E::kMainThread},
      // Note encryption: crypto_commands.cc
      {"crypto_status", {}, E::kMainThread, S::kCryptoState},
      {"crypto_setup", {{"password", K::kText}}, E::kMainThread, S::kCryptoState},
      {"crypto_unlock", {{"password", K::kText}}, E::kMainThread, S::kCryptoState},
      {"crypto_unlock_with_recovery_key", {{"recoveryKey", K::kText}}, E::kMainThread, S::kCryptoState},
      {"crypto_lock", {}, E::kMainThread, S::kCryptoState},
      {"crypto_change_password", {{"newPassword", K::kText}}, E::kMainThread, S::kCryptoState},
      {"crypto_encrypt_note", {{"noteId", K::kText}, {"plaintext", K::kText}}, E::kMainThread, S::kCryptoState},
      {"crypto_decrypt_note",
       {{"noteId", K::kText}, {"payload", K::kRecord, "EncryptedPayload"}},
       E::kMainThread,
       S::kCryptoState},
      // Backup snapshots: vault_commands.cc
      {"backup_write", {{"json", K::kText}, {"vault", K::kOptionalText}}, E::kMainThread},
      {"backup_latest", {{"vault", K::kOptionalText}}, E::kMainThread},
      {"backup_scrub", {{"noteIds", K::kTextList}}, E::kMainThread},
      // Drawing files: vault_commands.cc
      {"canvas_files_read_all", {{"store", K::kText}}, E::kTask},
      {"canvas_file_write",
       {{"store", K::kText}, {"noteId", K::kText}, {"json", K::kText}, {"from", K::kText}},
       E::kTask},
      {"canvas_file_delete", {{"store", K::kText}, {"noteId", K::kText}, {"from", K::kText}}, E::kTask},
      {"canvas_version_save", {{"store", K::kText}, {"noteId", K::kText}, {"json", K::kText}}, E::kTask},
      {"canvas_versions_list", {{"store", K::kText}, {"noteId", K::kText}}, E::kTask},
      {"canvas_version_read", {{"store", K::kText}, {"noteId", K::kText}, {"at", K::kCount}}, E::kTask},
      // Document conversion: docling_commands.cc
      {"docling_extract", {{"path", K::kText}}, E::kBlockingTask, S::kDoclingWorker},
      {"docling_cancel", {}, E::kMainThread, S::kDoclingWorker},
  };
  // The list is made on the first call, which the language keeps to one thread, and lives until
  // the process ends, so references into it stay valid.
  return commands;
}

}  // namespace

// The span owns nothing; it refers to the static list and may be kept.
std::span<const CommandSpec> command_table() { return table(); }

// Gives the type name of a state as text, empty for a command that is handed none. A new state
// needs an enumerator, a kStateColumn specialisation in command_state.h and a case here.
std::string_view state_name(StateParam state) {
  // With no default case, compilers that check switches over enums can warn when an enumerator has
  // no case.
  switch (state) {
    case StateParam::kNone:
      return {};
    case StateParam::kSemanticHandle:
      return "SemanticHandle";
    case StateParam::kCryptoState:
      return "CryptoState";
    case StateParam::kDoclingWorker:
      return "DoclingWorker";
    case StateParam::kAssistantScope:
      return "AssistantScope";
    case StateParam::kCloudService:
      return "CloudService";
  }
  // Reached only by a value outside the enumerators; without it the function would run off its
  // end, which is undefined.
  return {};
}

// Finds a row by its exact, case-sensitive name and returns nullptr for an unknown one, so callers
// must check before use. The pointer refers into the static list and must not be freed.
const CommandSpec* find_command(std::string_view name) {
  for (const CommandSpec& spec : table()) {
    // The first match wins, so names have to be unique: a second row with the same name would
    // never be found here.
    if (spec.name == name) return &spec;
  }
  return nullptr;
}

}  // namespace cairn::app
