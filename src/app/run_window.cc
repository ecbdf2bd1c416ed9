#include "app/run_window.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "app/app_identity.h"
#include "app/run_app.h"
#include "app/shortcut.h"
#include "app/start_failure.h"
#include "app/stop_services.h"
#include "platform/app_folders.h"
#include "platform/stop_signals.h"
#include "shell/webview_host.h"

namespace cairn::app {
[[noreturn]] void run_window(AppContext context) {
  const auto stop_signals = platform::watch_stop_signals();
  if (!stop_signals.has_value()) fail_start(std::string(kRunFailed) + stop_signals.error().message);
  auto host = shell::WebviewHost::create(std::move(context.webview));
  if (!host.has_value()) fail_start(std::string(kRunFailed) + host.error().message);
  auto runtime = std::make_shared<Runtime>(RuntimeOptions{});
  host::AppHandle app(runtime, platform::resolve_app_folders(kAppIdentifier), (*host)->event_sink());
  (*host)->set_data_folder(app.data_folder());
  app.states().manage(std::make_shared<shell::WindowDirectory>((*host)->windows()));
  app.states().manage(std::make_shared<shell::PluginDirectory>((*host)->plugins()));
  Dispatcher dispatcher(app);
  register_all_commands(dispatcher);
  // However the application ends (its last window closed, a stop signal, which closes the windows, a
  // restart or a lost display), it ends promptly: the index finishes the batch in hand and leaves the
  // other accepted changes in its intake, where the next start takes them up. Whatever is still
  // running after the limit ends with the process, which runs no exit handlers.
  (*host)->set_services_stop([&app] { stop_services(app, semantic::QueuedChanges::kLeaveForNextStart, kQuitLimit); });
  (*host)->close_on_readable(*stop_signals);
  const auto ran = (*host)->run(router_of(dispatcher), [&app] { return setup_app(app, install_toggle_shortcut); });
  if (!ran.has_value()) fail_start(std::string(kRunFailed) + ran.error().message);
  // A stop signal ends the run as closing the window does, and so with the same status 0.
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(0);
}

}  // namespace cairn::app

[[noreturn]] void cairn::app::run_app_window() { run_window(build_app_context_on_startup_thread()); }
