// The host's life: making it, running its loop, and every way it ends (the last window closing, a stop
// signal, a restart the page asked for, a lost display).

#include <X11/Xlib.h>
#include <gdk/gdkx.h>
#include <glib-unix.h>

#include <chrono>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <utility>

#include "base/log.h"
#include "platform/app_folders.h"
#include "platform/stop_signals.h"
#include "plugins/plugin_process.h"
#include "shell/engine_processes.h"
#include "shell/page_schemes.h"
#include "shell/webview_host_impl.h"

namespace cairn::shell {
namespace {

// How long a restart lets WebKitGTK end its own processes once its context is gone (they go in
// well under a second), before what is left is killed.
constexpr std::chrono::seconds kEngineEndLimit{5};
// The status of a run whose display went away, GTK's own for that case.
constexpr int kDisplayLostExitCode = 1;

// The engine's folders hold note text, so they are closed to others like our own folders. Files the
// engine adds take the process's owner-only mask.
void make_engine_folders_private(const EngineFolders& folders) {
  for (const auto& folder : {folders.data, folders.cache}) {
    if (auto closed = platform::ensure_owner_only_folder(folder); !closed.has_value())
      log_line(kShellLog, closed.error().message);
  }
}

// The host whose services a lost display stops; one host at a time, main thread.
WebviewHost::Impl* g_display_host = nullptr;

// Xlib calls this when the connection to the X server breaks, and ends the process if it returns; the
// GTK's own handler ends it at once, mid-work. The services get their orderly stop first.
int on_display_lost(Display*) {
  log_line(kShellLog, "the connection to the display was lost: finishing the queued work");
  if (g_display_host != nullptr) g_display_host->stop_services_once();
  std::fflush(nullptr);
  std::_Exit(kDisplayLostExitCode);
}

}  // namespace

WebviewHost::Impl::~Impl() {
  if (g_display_host == this) g_display_host = nullptr;
  // The engine's context is released before the windows and plugins that used it.
  context.reset();
}

void WebviewHost::Impl::stop_services_once() {
  if (std::exchange(services_stopped, true) || !services_stop) return;
  services_stop();
}

// Ends the application as closing its last window does. Destroying one window may destroy others
// before this loop reaches them (window "main" takes the rest along, through on_window_destroyed,
// which comes back here), so each is looked up in the live map just before it goes: every window is
// destroyed once, whatever the order.
void WebviewHost::Impl::close_all_windows() {
  closing = true;
  std::vector<std::uint64_t> open_ids;
  for (const auto& [id, window] : windows) open_ids.push_back(id);
  for (const std::uint64_t id : open_ids) {
    const auto entry = windows.find(id);
    if (entry != windows.end()) gtk_widget_destroy(GTK_WIDGET(entry->second.window));
  }
}

void WebviewHost::Impl::close_on_readable(int fd) {
  g_unix_fd_add_full(
      G_PRIORITY_DEFAULT, fd, G_IO_IN,
      [](gint ready_fd, GIOCondition, gpointer data) -> gboolean {
        log_line(kShellLog, platform::take_stop_signal(ready_fd) + " received: closing the windows");
        if (auto self = static_cast<std::weak_ptr<Impl>*>(data)->lock()) {
          // The process is asked to end: a restart still pending is dropped.
          self->restart_argv.reset();
          self->close_all_windows();
        }
        return G_SOURCE_REMOVE;
      },
      new std::weak_ptr<Impl>(weak_from_this()), [](gpointer data) { delete static_cast<std::weak_ptr<Impl>*>(data); });
}

// A restart the page asked for: the windows close, and once the loop has ended, run() stops the
// services, ends WebKitGTK's processes and replaces the process.
void WebviewHost::Impl::restart_after_closing(std::vector<std::string> argv) {
  restart_argv = std::move(argv);
  close_all_windows();
}

// Before the process image is replaced: the engine's processes end with its context.
void WebviewHost::Impl::release_engine() {
  context.reset();
  end_engine_processes(kEngineEndLimit);
}

// The application lives as long as its first configured window ("main"). The others are views of
// its data, which may do little alone (a detached window may only listen and close) and may not even
// be shown: they close with it, so that no window, hidden or not, keeps the application running.
void WebviewHost::Impl::on_window_destroyed(std::uint64_t window_id) {
  const auto closed = windows.find(window_id);
  const bool was_first =
      closed != windows.end() && !config.windows.empty() && closed->second.label == config.windows.front().label;
  windows.erase(window_id);
  if (was_first) close_all_windows();
  if (windows.empty()) gtk_main_quit();
}

Result<std::unique_ptr<WebviewHost>> WebviewHost::create(WebviewConfig config) {
  if (!gtk_init_check(nullptr, nullptr)) return Error{"could not open the display"};
  // GTK takes the desktop's locale; numbers in texts the native side writes stay in C form.
  std::setlocale(LC_NUMERIC, "C");
  if (!config.engine_folders.has_value()) return config.engine_folders.error();
  // Before the context exists: the engine starts writing then.
  make_engine_folders_private(*config.engine_folders);
  auto impl = std::make_shared<Impl>();
  impl->config = std::move(config);
  impl->context = make_page_context(impl->config, impl->data_folder);
  impl->install_plugins();
  if (GDK_IS_X11_DISPLAY(gdk_display_get_default())) {
    g_display_host = impl.get();
    XSetIOErrorHandler(on_display_lost);
  }
  return std::unique_ptr<WebviewHost>(new WebviewHost(std::move(impl)));
}

WebviewHost::WebviewHost(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}

WebviewHost::~WebviewHost() = default;

Result<void> WebviewHost::run(const host::CommandRouter& route, const std::function<Result<void>()>& on_ready) {
  impl_->route = &route;
  for (const WindowConfig& window : impl_->config.windows) {
    if (auto created = impl_->create_window(window); !created.has_value()) return created.error();
  }
  if (auto ready = on_ready(); !ready.has_value()) return ready.error();
  if (!impl_->windows.empty()) gtk_main();
  impl_->route = nullptr;
  impl_->stop_services_once();
  if (impl_->restart_argv.has_value()) impl_->release_engine();
  // Checked again: a stop signal taken while the engine ended drops the restart.
  if (!impl_->restart_argv.has_value()) return {};
  return plugins::restart_process(*impl_->restart_argv);
}

void WebviewHost::set_services_stop(std::function<void()> stop) { impl_->services_stop = std::move(stop); }

void WebviewHost::close_on_readable(int fd) { impl_->close_on_readable(fd); }

void WebviewHost::quit() { impl_->close_all_windows(); }

}  // namespace cairn::shell
