#include "app/run_app.h"

#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string_view>

#include "app/app_config.h"
#include "app/dispatcher.h"
#include "app/shell_commands.h"
#include "base/log.h"
#include "platform/headless_host.h"

namespace cairn::app {
namespace {

void register_all_commands(Dispatcher& dispatcher) { register_shell_commands(dispatcher); }

int run_headless() {
  platform::HeadlessHost host(STDIN_FILENO, STDOUT_FILENO);
  auto runtime = std::make_shared<Runtime>(RuntimeOptions{});
  platform::AppHandle app(runtime, platform::resolve_app_folders(kAppIdentifier), host.event_sink());
  if (auto setup = setup_app(app); !setup.has_value()) {
    log_line(kShellLog, "start-up failed: " + setup.error().message);
    return 1;
  }
  Dispatcher dispatcher(app);
  register_all_commands(dispatcher);
  host.serve([&dispatcher](platform::CommandRequest& request) { return dispatcher.dispatch_command(request); });
  return 0;
}

}  // namespace

Result<void> setup_app(const platform::AppHandle& app) {
  auto data_folder = app.data_folder();
  if (!data_folder.has_value()) return data_folder.error();
  return {};
}

int run_app(int argc, char** argv) {
  // A page or a worker that goes away mid-write must not take the process down.
  ::signal(SIGPIPE, SIG_IGN);
  if (argc == 2 && std::string_view(argv[1]) == "--headless") return run_headless();
  std::fputs("usage: cairn-note --headless\n", stderr);
  return 2;
}

}  // namespace cairn::app
