/*
 * Puts the cloud chat's commands on top of one managed CloudService, which holds the provider
 * endpoints and the credential store. The service is registered with the application's states, and
 * handlers that declare it are handed it on each call. Key commands see only its store, through a
 * small wrapper; model lists and the chat get the whole service. Reading the send log needs just
 * the data folder.
 */
#include "app/cloud_commands.h"

#include "cloud/cloud_chat.h"
#include "cloud/provider_keys.h"
#include "cloud/send_log.h"

namespace cairn::app {
namespace {

using cloud::CloudService;

// A key command: the handler is handed the service, and runs on its credential store.
template <class Run>
StateCommandHandler<CloudService> key_command(Run run) {
  // The returned handler outlives this call, so it keeps its own copy of run.
  return [run](CommandArgs& args, CloudService& service, const host::AppHandle&) -> CommandResult {
    return run(args, *service.store);
  };
}

}  // namespace

Result<void> manage_cloud_service(const host::AppHandle& app) {
  auto endpoints = cloud::cloud_endpoints_from_environment();
  if (!endpoints.has_value()) return endpoints.error();
  // Reached only once the endpoints have been read, so a failure above leaves no half-built
  // service among the states.
  app.states().manage(std::make_shared<CloudService>(
      CloudService{std::move(endpoints).value(), platform::secret_service_credential_store()}));
  return {};
}

void register_cloud_commands(Dispatcher& dispatcher) {
  dispatcher.register_handler<CloudService>(
      "cloud_ai_set_key", key_command([](CommandArgs& args, platform::CredentialStore& store) {
        return null_or_error(cloud::set_provider_key(store, args.provider("provider"), args.text("key")));
      }));
  dispatcher.register_handler<CloudService>(
      "cloud_ai_clear_key", key_command([](CommandArgs& args, platform::CredentialStore& store) {
        return null_or_error(cloud::clear_provider_key(store, args.provider("provider")));
      }));
  dispatcher.register_handler<CloudService>(
      "cloud_ai_key_status", key_command([](CommandArgs& args, platform::CredentialStore& store) -> CommandResult {
        auto status = cloud::provider_key_status(store, args.provider("provider"));
        if (!status.has_value()) return status.error();
        return ordered_json(*status);
      }));
  // Registered without a state, as its table row names none. The limit is a required argument, so
  // a request without one is rejected before the handler runs.
  dispatcher.register_handler("cloud_ai_audit_tail",
                              [](CommandArgs& args, const host::AppHandle& app) -> CommandResult {
                                auto tail = cloud::send_log_tail(app.data_folder(), args.count("limit"));
                                if (!tail.has_value()) return tail.error();
                                return ordered_json(*tail);
                              });
  dispatcher.register_handler<CloudService>(
      "cloud_ai_list_models", [](CommandArgs& args, CloudService& service, const host::AppHandle&) -> CommandResult {
        return cloud::cloud_ai_list_models(service, args.provider("provider"));
      });
  dispatcher.register_handler<CloudService>(
      "cloud_ai_chat",
      [](CommandArgs& args, CloudService& service, const host::AppHandle& app) -> CommandResult {
        // Turns and attachments are moved out of the arguments to spare a copy of what may be long
        // texts, so they must not be read from args again after this.
        const cloud::CloudChatRequest request{
            .provider = args.provider("provider"),
            .model = args.text("model"),
            .turns = std::move(args.record<std::vector<cloud::ChatTurn>>("turns")),
            .attachments = std::move(args.record<std::vector<cloud::Attachment>>("attachments")),
            .web = args.boolean("web"),
            .today = args.text("today"),
        };
        // The data folder is the same one that cloud_ai_audit_tail reads the send log from.
        return cloud::cloud_ai_chat(service, app.data_folder(), request, system_clock());
      },
      {{"turns", record_reader(cloud::read_chat_turns)}, {"attachments", record_reader(cloud::read_attachments)}});
}

}  // namespace cairn::app
