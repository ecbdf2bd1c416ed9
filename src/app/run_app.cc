#include "app/run_app.h"

#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string_view>

#include "app/app_identity.h"
#include "app/assistant_commands.h"
#include "app/cloud_commands.h"
#include "app/crash_reports.h"
#include "app/crypto_commands.h"
#include "app/dispatcher.h"
#include "app/docling_commands.h"
#include "app/program_arguments.h"
#include "app/semantic_commands.h"
#include "app/shell_commands.h"
#include "app/start_failure.h"
#include "app/stop_services.h"
#include "app/vault_commands.h"
#include "assistant/scope.h"
#include "base/log.h"
#include "crash/crash_client.h"
#include "crypto/crypto_state.h"
#include "host/headless_host.h"
#include "platform/app_folders.h"
#include "platform/credential_store.h"
#include "platform/file_mask.h"
#include "platform/stop_signals.h"
#include "semantic/semantic_handle.h"

namespace cairn::app {

void register_all_commands(Dispatcher& dispatcher) {
  register_shell_commands(dispatcher);
  register_semantic_commands(dispatcher);
  register_assistant_commands(dispatcher);
  register_vault_commands(dispatcher);
  register_crypto_commands(dispatcher);
  register_docling_commands(dispatcher);
  register_cloud_commands(dispatcher);
  dispatcher.check_every_command_handled();
}

host::CommandRouter router_of(const Dispatcher& dispatcher) {
  return [&dispatcher](host::CommandRequest& request) { return dispatcher.dispatch_command(request); };
}

int run_headless() {
  const auto stop_signals = platform::watch_stop_signals();
  if (!stop_signals.has_value()) fail_start(std::string(kRunFailed) + stop_signals.error().message);
  host::HeadlessHost host(STDIN_FILENO, STDOUT_FILENO, *stop_signals);
  auto runtime = std::make_shared<Runtime>(RuntimeOptions{});
  host::AppHandle app(runtime, platform::resolve_app_folders(kAppIdentifier), host.event_sink());
  if (auto setup = setup_app(app); !setup.has_value()) fail_start(std::string(kRunFailed) + setup.error().message);
  Dispatcher dispatcher(app);
  register_all_commands(dispatcher);
  const auto ending = host.serve(router_of(dispatcher));
  if (ending == host::HeadlessHost::Ending::kEndOfInput) {
    // A script's input has ended: every change it sent is written before the process ends.
    stop_services(app, semantic::QueuedChanges::kWrite, std::nullopt);
    return 0;
  }
  // A stop signal ends the run promptly, as quitting the window does: the index finishes the batch in
  // hand and its intake keeps the rest for the next start. Status 0, as at the end of input; only a
  // second signal during the stop ends the process the signal's way.
  if (!stop_services(app, semantic::QueuedChanges::kLeaveForNextStart, kQuitLimit)) {
    std::fflush(nullptr);
    std::_Exit(0);
  }
  return 0;
}

Result<void> setup_app(const host::AppHandle& app, const ShortcutInstaller& install_shortcut) {
  load_crash_reports_flag(app);
  // What a fatal signal left from an earlier run goes out only now that the opt-out is known.
  crash::send_spooled_crash_events();
  auto data_folder = app.data_folder();
  if (!data_folder.has_value()) return data_folder.error();
  // Every service keeps its files in the data folder: without one it can use, the start ends here
  // rather than answer every command that stores something with a failure.
  if (auto made = platform::make_data_folder(*data_folder); !made.has_value()) return made.error();
  // The data and configuration folders hold note text and settings; one that an earlier run or the
  // user left open to others is closed here. One that cannot be is logged, and what needs it reports
  // its own failure.
  for (const auto& folder : {data_folder, app.config_folder()}) {
    if (!folder.has_value()) continue;
    if (auto closed = platform::ensure_owner_only_folder(*folder); !closed.has_value()) {
      log_line(kShellLog, closed.error().message);
    }
  }
  auto semantic =
      semantic::start_semantic_worker(*data_folder / "semantic-index.sqlite3", *data_folder / "semantic-model-cache");
  if (!semantic.has_value()) return semantic.error();
  app.states().manage(std::make_shared<semantic::SemanticHandle>(std::move(semantic).value()));
  // Note encryption starts locked at every launch; only the envelope in the keyring survives a restart.
  app.states().manage(std::make_shared<crypto::CryptoState>(platform::secret_service_credential_store()));
  manage_docling_worker(app);
  if (install_shortcut) {
    if (auto shortcut = install_shortcut(app); !shortcut.has_value()) return shortcut.error();
  }
  app.states().manage(std::make_shared<assistant::AssistantScope>());
  return manage_cloud_service(app);
}

int run_app(int argc, char** argv, WindowRunner run_window) {
  const ProgramMode mode = read_program_arguments(argc, argv);
  switch (mode) {
    case ProgramMode::kHelp:
      std::fputs(usage_text().c_str(), stdout);
      return 0;
    case ProgramMode::kVersion:
      std::fputs(version_text().c_str(), stdout);
      return 0;
    case ProgramMode::kUsageError:
      std::fputs(usage_text().c_str(), stderr);
      return kUsageExitCode;
    case ProgramMode::kWindow:
    case ProgramMode::kHeadless:
      break;
  }
  // Before anything is written: what this process creates (our files, SQLite's journals, the web
  // engine's storage of the page) holds note text, so it is the user's alone.
  platform::make_new_files_private();
  // Held to the end: a window run ends with _Exit and never drops it, a headless run waits for
  // reports still being sent.
  const auto crash_reports = init_crash_reporter();
  // A page or a worker that goes away mid-write must not take the process down.
  ::signal(SIGPIPE, SIG_IGN);
  if (mode == ProgramMode::kHeadless) return run_headless();
  run_window();
  return 0;  // not reached: the window ends the process itself
}

}  // namespace cairn::app
