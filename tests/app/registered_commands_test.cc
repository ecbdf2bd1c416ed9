// Every command of the table driven through the program's own registrations and setup hook, with a
// test home folder: each must reach its handler and answer with the handler's own value or error. A
// command without a handler, a state the setup hook does not manage, or a handler that reads an argument
// its row does not give shows up as the dispatcher's text instead, and fails here.
//
// Nothing leaves the machine: the model hub and the providers are looked for on a loopback port where
// nothing listens, the keys and the note-encryption envelope go to an in-memory store, and the document
// worker program is looked for in the home folder, where there is none.

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include "app/run_app.h"
#include "app/stop_services.h"
#include "cloud/cloud_chat.h"
#include "crypto/crypto_state.h"
#include "support/dispatch.h"
#include "support/loopback_http_server.h"
#include "support/memory_credential_store.h"
#include "support/scoped_environment.h"
#include "support/temp_dir.h"

namespace cairn::app {
namespace {

using testing::ScopedEnvironment;

// Arguments each command reads without an argument error, by command name.
const std::map<std::string, json, std::less<>>& valid_args() {
  static const std::map<std::string, json, std::less<>> args = {
      {"set_language", {{"language", "en"}}},
      {"set_crash_reports", {{"enabled", false}}},
      {"queue_note_indexing", {{"noteId", "n1"}, {"title", "Titel"}, {"content", "Tekst"}, {"updatedAt", 1}}},
      {"delete_note_index", {{"noteId", "n1"}}},
      {"hybrid_search", {{"query", "tekst"}}},
      {"get_semantic_clusters", json::object()},
      {"get_knowledge_graph", json::object()},
      {"semantic_status", json::object()},
      {"ai_related_notes", {{"noteId", "n1"}}},
      {"ai_assistant_ask", {{"input", {{"question", "Hvad?"}, {"mode", "notes"}, {"useContext", false}}}}},
      {"ai_assistant_local_status", json::object()},
      {"ai_pedel_interpret", {{"system", "s"}, {"request", "r"}, {"schema", json::object()}}},
      {"ai_scope_sync", {{"folders", json::array()}, {"notes", json::array()}}},
      {"ai_scope_count", json::object()},
      {"cloud_ai_chat",
       {{"provider", "openai"},
        {"model", "m"},
        {"turns", {{{"role", "user"}, {"text", "Hej"}}}},
        {"attachments", json::array()},
        {"web", false},
        {"today", "2024-01-01"}}},
      {"cloud_ai_list_models", {{"provider", "openai"}}},
      {"cloud_ai_set_key", {{"provider", "gemini"}, {"key", "k"}}},
      {"cloud_ai_clear_key", {{"provider", "gemini"}}},
      {"cloud_ai_key_status", {{"provider", "gemini"}}},
      {"cloud_ai_audit_tail", {{"limit", 5}}},
      {"crypto_status", json::object()},
      {"crypto_setup", {{"password", "kodeord"}}},
      {"crypto_unlock", {{"password", "kodeord"}}},
      {"crypto_unlock_with_recovery_key", {{"recoveryKey", "forkert"}}},
      {"crypto_lock", json::object()},
      {"crypto_change_password", {{"newPassword", "nyt"}}},
      {"crypto_encrypt_note", {{"noteId", "n1"}, {"plaintext", "hemmelig"}}},
      {"crypto_decrypt_note",
       {{"noteId", "n1"},
        {"payload",
         {{"version", 1},
          {"ciphertext", "AA=="},
          {"nonce", "AA=="},
          {"wrappedDek", "AA=="},
          {"wrappedDekNonce", "AA=="}}}}},
      {"backup_write", {{"json", "{}"}}},
      {"backup_latest", json::object()},
      {"backup_scrub", {{"noteIds", {"n1"}}}},
      {"canvas_files_read_all", {{"store", "canvas"}}},
      {"canvas_file_write", {{"store", "canvas"}, {"noteId", "n1"}, {"json", "{}"}, {"from", "w"}}},
      {"canvas_file_delete", {{"store", "canvas"}, {"noteId", "n1"}, {"from", "w"}}},
      {"canvas_version_save", {{"store", "canvas"}, {"noteId", "n1"}, {"json", "{}"}}},
      {"canvas_versions_list", {{"store", "canvas"}, {"noteId", "n1"}}},
      {"canvas_version_read", {{"store", "canvas"}, {"noteId", "n1"}, {"at", 0}}},
      {"docling_extract", {{"path", "ok"}}},
      {"docling_cancel", json::object()},
  };
  return args;
}

class RegisteredCommandsTest : public ::testing::Test {
 protected:
  RegisteredCommandsTest() {
    for (const char* folder : {"data", "config", "project"}) std::filesystem::create_directories(home_ / folder);
    // Managed before the setup hook, which keeps a state that is already there: the keyring-backed
    // states get a store of their own, and the cloud service providers that nothing answers for.
    auto store = std::make_shared<testing::MemoryCredentialStore>();
    app_.states().manage(std::make_shared<crypto::CryptoState>(store));
    cloud::CloudEndpoints nowhere;
    for (const cloud::Provider provider : cloud::kProviders) {
      nowhere.base_url(provider) = testing::LoopbackHttpServer::closed_port_url();
    }
    app_.states().manage(std::make_shared<cloud::CloudService>(cloud::CloudService{nowhere, store}));
  }

  ~RegisteredCommandsTest() override { stop_services(app_, semantic::QueuedChanges::kWrite, std::nullopt); }

  std::optional<host::CommandReply> dispatch(const Dispatcher& dispatcher, std::string_view name, json args) {
    return testing::dispatch_and_wait(
        [&dispatcher](host::CommandRequest& request) { return dispatcher.dispatch_command(request); },
        std::string(name), std::move(args));
  }

  testing::TempDir home_;
  // Set before the first thread starts, and kept until the last has ended.
  ScopedEnvironment hub_{"CAIRN_MODEL_HUB_BASE_URL", testing::LoopbackHttpServer::closed_port_url()};
  ScopedEnvironment docling_folder_{"CAIRN_DOCLING_PROJECT_DIR", (home_ / "project").string()};
  host::AppHandle app_{std::make_shared<Runtime>(RuntimeOptions{.async_threads = 2}),
                       platform::AppFolders{.data = home_ / "data", .config = home_ / "config"},
                       [](std::string_view, const ordered_json&) {}};
};

TEST_F(RegisteredCommandsTest, EveryCommandReachesItsHandlerWithItsState) {
  ASSERT_TRUE(setup_app(app_).has_value());
  Dispatcher dispatcher(app_);
  register_all_commands(dispatcher);
  for (const CommandSpec& spec : command_table()) {
    const std::string name(spec.name);
    SCOPED_TRACE(name);
    const auto args = valid_args().find(name);
    ASSERT_NE(args, valid_args().end()) << "no valid arguments for a command of the table";
    const auto reply = dispatch(dispatcher, name, args->second);
    ASSERT_TRUE(reply.has_value()) << "not handled";
    if (reply->has_value()) continue;
    const std::string& text = reply->error().message;
    EXPECT_FALSE(text.starts_with("invalid args `")) << text;
    EXPECT_EQ(text.find(" is not managed for command "), std::string::npos) << text;
    EXPECT_FALSE(text.starts_with("command " + name + " failed: ")) << text;
  }
}

// Without the setup hook nothing is managed: each state the table names is missed by its own name.
TEST_F(RegisteredCommandsTest, StateOfTheRowThatIsNotManagedIsNamed) {
  host::AppHandle bare(std::make_shared<Runtime>(RuntimeOptions{.async_threads = 1}), platform::AppFolders{},
                       [](std::string_view, const ordered_json&) {});
  Dispatcher dispatcher(bare);
  register_all_commands(dispatcher);
  const struct {
    const char* command;
    const char* answer;
  } cases[] = {
      {"hybrid_search", "state SemanticHandle is not managed for command hybrid_search"},
      {"semantic_status", "state SemanticHandle is not managed for command semantic_status"},
      {"ai_assistant_ask", "state SemanticHandle is not managed for command ai_assistant_ask"},
      {"ai_scope_count", "state AssistantScope is not managed for command ai_scope_count"},
      {"cloud_ai_key_status", "state CloudService is not managed for command cloud_ai_key_status"},
      {"cloud_ai_chat", "state CloudService is not managed for command cloud_ai_chat"},
      {"crypto_lock", "state CryptoState is not managed for command crypto_lock"},
      {"docling_cancel", "state DoclingWorker is not managed for command docling_cancel"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    const auto reply = dispatch(dispatcher, c.command, valid_args().at(c.command));
    ASSERT_TRUE(reply.has_value());
    ASSERT_FALSE(reply->has_value());
    EXPECT_EQ(reply->error().message, c.answer);
  }
}

}  // namespace
}  // namespace cairn::app
