#include "shell/webview_host.h"

#include <X11/Xlib.h>
#include <gdk/gdkx.h>
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "base/json_write.h"
#include "base/log.h"
#include "platform/app_folders.h"
#include "platform/glib_owner.h"
#include "platform/stop_signals.h"
#include "plugins/plugin_clipboard.h"
#include "plugins/plugin_dialog.h"
#include "plugins/plugin_fs.h"
#include "plugins/plugin_opener.h"
#include "plugins/plugin_path.h"
#include "plugins/plugin_process.h"
#include "plugins/updater_worker.h"
#include "plugins/window_commands.h"
#include "shell/engine_processes.h"
#include "shell/page_bridge.h"
#include "shell/page_route.h"
#include "shell/page_schemes.h"
#include "shell/window_factory.h"
#include "shell/window_options.h"

namespace cairn::shell {
namespace {

// The size of a window the page opens without giving one.
constexpr int kOpenedWindowWidth = 800;
constexpr int kOpenedWindowHeight = 600;
// How long a restart lets WebKitGTK end its own processes once its context is gone (they go in
// well under a second), before what is left is killed.
constexpr std::chrono::seconds kEngineEndLimit{5};
// The status of a run whose display went away, GTK's own for that case.
constexpr int kDisplayLostExitCode = 1;
// The answer to a page that asks for a window while the application ends.
constexpr char kClosingText[] = "the application is closing";

struct WindowEntry {
  std::string label;
  GtkWindow* window = nullptr;
  WebKitWebView* view = nullptr;
};

// Runs `work` on the main loop; when called on the main thread inside a dispatch it runs at once.
void run_on_main(std::function<void()> work) {
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      new std::function<void()>(std::move(work)),
      [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

// The engine's folders hold note text, so they are closed to others like our own folders. Files the
// engine adds take the process's owner-only mask.
void make_engine_folders_private(const EngineFolders& folders) {
  for (const auto& folder : {folders.data, folders.cache}) {
    if (auto closed = platform::ensure_owner_only_folder(folder); !closed.has_value())
      log_line(kShellLog, closed.error().message);
  }
}

}  // namespace

struct WebviewHost::Impl : std::enable_shared_from_this<WebviewHost::Impl> {
  WebviewConfig config;
  Result<std::filesystem::path> data_folder = Error{"application data folder not resolved"};
  const host::CommandRouter* route = nullptr;
  platform::GObjectPtr<WebKitWebContext> context;
  std::map<std::uint64_t, WindowEntry> windows;  // main thread only
  std::map<std::string, plugins::PluginServer, std::less<>> plugins;
  std::uint64_t next_window_id = 1;
  // Set once the windows close for good: no window the page asks for opens after that, so none
  // outlives the loop.
  bool closing = false;
  // The services' orderly stop and whether it has run; main thread only.
  std::function<void()> services_stop;
  bool services_stopped = false;
  // The arguments to start again with once the loop has ended, when the page asked for a restart.
  std::optional<std::vector<std::string>> restart_argv;

  std::string page_url() const {
    return config.dev_server_url.empty() ? std::string(kPageOrigin) + "/" : config.dev_server_url;
  }

  // Only the application's own page may talk to the native side; a page the view was somehow led to
  // must not reach the commands.
  bool is_own_page(WebKitWebView* view) const {
    const char* uri = webkit_web_view_get_uri(view);
    return uri != nullptr && is_page_address(page_url(), uri);
  }

  ~Impl();

  void stop_services_once() {
    if (std::exchange(services_stopped, true) || !services_stop) return;
    services_stop();
  }

  // Ends the application as closing its last window does. Destroying one window may destroy others
  // before this loop reaches them (window "main" takes the rest along, through on_window_destroyed,
  // which comes back here), so each is looked up in the live map just before it goes: every window is
  // destroyed once, whatever the order.
  void close_all_windows() {
    closing = true;
    std::vector<std::uint64_t> open_ids;
    for (const auto& [id, window] : windows) open_ids.push_back(id);
    for (const std::uint64_t id : open_ids) {
      const auto entry = windows.find(id);
      if (entry != windows.end()) gtk_widget_destroy(GTK_WIDGET(entry->second.window));
    }
  }

  void close_on_readable(int fd) {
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
        new std::weak_ptr<Impl>(weak_from_this()),
        [](gpointer data) { delete static_cast<std::weak_ptr<Impl>*>(data); });
  }

  // A restart the page asked for: the windows close, and once the loop has ended, run() stops the
  // services, ends WebKitGTK's processes and replaces the process.
  void restart_after_closing(std::vector<std::string> argv) {
    restart_argv = std::move(argv);
    close_all_windows();
  }

  // Before the process image is replaced: the engine's processes end with its context.
  void release_engine() {
    context.reset();
    end_engine_processes(kEngineEndLimit);
  }

  // The open window with that label, or null.
  GtkWindow* find_window(std::string_view label) const {
    for (const auto& [id, window] : windows) {
      if (window.label == label) return window.window;
    }
    return nullptr;
  }

  Result<void> create_window(const WindowConfig& window_config) {
    if (find_window(window_config.label) != nullptr) {
      return Error{"a window labelled \"" + window_config.label + "\" is open already"};
    }
    auto address = resolve_page_route(page_url(), window_config.route);
    if (!address.has_value()) return address.error();
    const std::uint64_t id = next_window_id++;
    std::weak_ptr<Impl> host = weak_from_this();
    const PageWindow window = make_page_window(window_config, context.get(), page_url(),
                                               WindowEvents{.on_message =
                                                                [host, id](WebKitJavascriptResult* result) {
                                                                  if (auto self = host.lock())
                                                                    self->on_message(id, result);
                                                                },
                                                            .on_destroyed =
                                                                [host, id] {
                                                                  if (auto self = host.lock())
                                                                    self->on_window_destroyed(id);
                                                                }});
    windows[id] = WindowEntry{window_config.label, window.window, window.view};
    load_and_show(window, window_config, *address);
    return {};
  }

  // A further window the page asks for. It is served like the configured ones; what its page may do
  // is what the capabilities grant its label.
  Result<ordered_json> open_window_for_page(const json& args) {
    if (closing) return Error{kClosingText};
    WindowConfig defaults{.width = kOpenedWindowWidth, .height = kOpenedWindowHeight};
    if (!config.windows.empty()) defaults.title = config.windows.front().title;
    auto window = read_window_options(args, defaults);
    if (!window.has_value()) return window.error();
    if (auto created = create_window(*window); !created.has_value()) return created.error();
    return ordered_json(nullptr);
  }

  void on_message(std::uint64_t window_id, WebKitJavascriptResult* result) {
    const auto entry = windows.find(window_id);
    if (entry == windows.end() || !is_own_page(entry->second.view)) return;
    JSCValue* value = webkit_javascript_result_get_js_value(result);
    if (!jsc_value_is_string(value)) return;
    auto message = parse_bridge_message(platform::GCharsPtr(jsc_value_to_string(value)).get());
    if (!message.has_value()) {
      log_line(kShellLog, "page request refused: " + message.error().message);
      return;
    }
    const std::uint64_t request_id = message->id;
    std::weak_ptr<Impl> host = weak_from_this();
    auto respond = [host, window_id, request_id](host::CommandReply reply) {
      run_on_main([host, window_id, request_id, reply = std::move(reply)] {
        if (auto self = host.lock()) self->evaluate(window_id, answer_script(request_id, reply));
      });
    };
    if (const auto plugin = parse_plugin_command(message->cmd)) {
      run_plugin_command(entry->second, *plugin, message->cmd, std::move(message->args), respond);
      return;
    }
    host::CommandRequest request{.name = message->cmd, .args = std::move(message->args), .respond = respond};
    if (route == nullptr || !(*route)(request)) respond(Error{host::command_not_found_text(message->cmd)});
  }

  // The plugins the page may call, by the name in "plugin:<plugin>|<command>".
  void install_plugins() {
    plugins.emplace("event", [](plugins::PluginCall& call) {
      if (call.command != "listen" && call.command != "unlisten") return false;
      call.respond(ordered_json(nullptr));  // listeners live in the page; granting is all there is to do
      return true;
    });
    plugins.emplace("window", [](plugins::PluginCall& call) {
      auto result = plugins::run_window_command(call.window, call.command, call.args);
      if (!result.has_value()) return false;
      call.respond(std::move(*result));
      return true;
    });
    plugins.emplace("dialog", plugins::serve_dialog_command);
    plugins.emplace("fs", plugins::make_fs_plugin());
    plugins.emplace("clipboard", plugins::serve_clipboard_command);
    plugins.emplace("opener", plugins::serve_opener_command);
    plugins.emplace("process", plugins::make_process_plugin([host = weak_from_this()](std::vector<std::string> argv) {
                      if (auto self = host.lock()) self->restart_after_closing(std::move(argv));
                    }));
    plugins.emplace("path", plugins::serve_path_command);
    plugins.emplace("updater", plugins::make_updater_plugin(updater::built_in_updater_settings()));
    plugins.emplace("webview", [host = weak_from_this()](plugins::PluginCall& call) {
      if (call.command != "create_webview_window") return false;
      auto self = host.lock();
      call.respond(self ? self->open_window_for_page(call.args) : Error{kClosingText});
      return true;
    });
  }

  void run_plugin_command(const WindowEntry& window, const PluginCommand& plugin, std::string_view cmd, json args,
                          const std::function<void(host::CommandReply)>& respond) {
    if (!plugins::is_permitted(config.capabilities, window.label, plugin.plugin, plugin.command)) {
      respond(Error{std::string(cmd) + " not allowed on window \"" + window.label + "\""});
      return;
    }
    plugins::PluginCall call{.command = std::string(plugin.command),
                             .args = std::move(args),
                             .window = window.window,
                             .data_folder = data_folder,
                             .scopes = config.plugin_scopes,
                             .events = event_sink(),
                             .respond = [respond](Result<ordered_json> result) {
                               if (!result.has_value()) return respond(result.error());
                               respond(write_json(result.value()));
                             }};
    const auto server = plugins.find(plugin.plugin);
    if (server == plugins.end() || !server->second(call)) respond(Error{host::command_not_found_text(cmd)});
  }

  host::EventSink event_sink() {
    std::weak_ptr<Impl> host = weak_from_this();
    return [host](std::string_view event, const ordered_json& payload) {
      run_on_main([host, script = event_script(event, payload)] {
        auto self = host.lock();
        if (!self) return;
        for (const auto& [id, window] : self->windows) self->evaluate(id, script);
      });
    };
  }

  void evaluate(std::uint64_t window_id, const std::string& script) {
    const auto entry = windows.find(window_id);
    if (entry == windows.end()) return;
    webkit_web_view_evaluate_javascript(entry->second.view, script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                        nullptr, nullptr, nullptr, nullptr);
  }

  // The application lives as long as its first configured window ("main"). The others are views of
  // its data, which may do little alone (a detached window may only listen and close) and may not even
  // be shown: they close with it, so that no window, hidden or not, keeps the application running.
  void on_window_destroyed(std::uint64_t window_id) {
    const auto closed = windows.find(window_id);
    const bool was_first =
        closed != windows.end() && !config.windows.empty() && closed->second.label == config.windows.front().label;
    windows.erase(window_id);
    if (was_first) close_all_windows();
    if (windows.empty()) gtk_main_quit();
  }
};

namespace {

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

WebviewHost::WebviewHost(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}

WebviewHost::~WebviewHost() = default;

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

host::EventSink WebviewHost::event_sink() { return impl_->event_sink(); }

void WebviewHost::set_data_folder(Result<std::filesystem::path> data_folder) {
  impl_->data_folder = std::move(data_folder);
}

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

WindowDirectory WebviewHost::windows() const {
  std::weak_ptr<Impl> host = impl_;
  return WindowDirectory{[host](std::string_view label) -> GtkWindow* {
    auto self = host.lock();
    return self ? self->find_window(label) : nullptr;
  }};
}

PluginDirectory WebviewHost::plugins() const {
  std::weak_ptr<Impl> host = impl_;
  return PluginDirectory{[host](std::string name, plugins::PluginServer server) {
    if (auto self = host.lock()) self->plugins.emplace(std::move(name), std::move(server));
  }};
}

void WebviewHost::quit() { impl_->close_all_windows(); }

}  // namespace cairn::shell
