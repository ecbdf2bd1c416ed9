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
#include "shell/attachment_scope.h"
#include "shell/engine_processes.h"
#include "shell/page_assets.h"
#include "shell/page_bridge.h"
#include "shell/page_route.h"
#include "shell/window_options.h"

namespace cairn::shell {
namespace {

constexpr char kPageScheme[] = "cairn";
constexpr char kAssetScheme[] = "asset";
constexpr std::string_view kPageOrigin = "cairn://localhost";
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

void finish_with(WebKitURISchemeRequest* request, HttpResponse response) {
  auto* body = new std::string(std::move(response.body));
  const platform::GBytesPtr bytes(g_bytes_new_with_free_func(
      body->data(), body->size(), [](gpointer data) { delete static_cast<std::string*>(data); }, body));
  const platform::GObjectPtr<GInputStream> stream(g_memory_input_stream_new_from_bytes(bytes.get()));
  const platform::GObjectPtr<WebKitURISchemeResponse> reply(
      webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(g_bytes_get_size(bytes.get()))));
  webkit_uri_scheme_response_set_status(reply.get(), static_cast<guint>(response.status), nullptr);
  webkit_uri_scheme_response_set_content_type(reply.get(), response.content_type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& [name, value] : response.headers) soup_message_headers_append(headers, name.c_str(), value.c_str());
  webkit_uri_scheme_response_set_http_headers(reply.get(), headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, reply.get());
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

  void register_schemes(const EngineFolders& folders) {
    // A context of our own, so that the scheme handlers point at this host and no other. Its website
    // data manager is given the folders: by default the engine names them after the program file, and
    // a renamed program would start with an empty library.
    const platform::GObjectPtr<WebKitWebsiteDataManager> manager(webkit_website_data_manager_new(
        "base-data-directory", folders.data.c_str(), "base-cache-directory", folders.cache.c_str(), nullptr));
    context.reset(webkit_web_context_new_with_website_data_manager(manager.get()));
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context.get());
    webkit_security_manager_register_uri_scheme_as_secure(security, kPageScheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kPageScheme);
    webkit_security_manager_register_uri_scheme_as_secure(security, kAssetScheme);
    webkit_web_context_register_uri_scheme(
        context.get(), kPageScheme,
        [](WebKitURISchemeRequest* request, gpointer data) {
          auto* self = static_cast<Impl*>(data);
          const char* path = webkit_uri_scheme_request_get_path(request);
          if (self->config.assets == nullptr) {
            finish_with(request, HttpResponse{404, "text/plain", {}, "not found"});
            return;
          }
          finish_with(request, serve_page_asset(*self->config.assets, path != nullptr ? path : "",
                                                self->config.content_security_policy));
        },
        this, nullptr);
    webkit_web_context_register_uri_scheme(
        context.get(), kAssetScheme,
        [](WebKitURISchemeRequest* request, gpointer data) {
          auto* self = static_cast<Impl*>(data);
          const char* path = webkit_uri_scheme_request_get_path(request);
          if (!self->data_folder.has_value()) {
            finish_with(request, HttpResponse{404, "text/plain", {}, "not found"});
            return;
          }
          finish_with(request, serve_attachment(*self->data_folder, path != nullptr ? path : ""));
        },
        this, nullptr);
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
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), window_config.title.c_str());
    gtk_window_set_default_size(GTK_WINDOW(window), window_config.width, window_config.height);
    GdkGeometry hints{};
    hints.min_width = window_config.min_width;
    hints.min_height = window_config.min_height;
    gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &hints, GDK_HINT_MIN_SIZE);
    gtk_window_set_resizable(GTK_WINDOW(window), window_config.resizable);
    gtk_window_set_decorated(GTK_WINDOW(window), window_config.decorations);
    if (window_config.centered) {
      gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
    } else if (window_config.x.has_value() && window_config.y.has_value()) {
      gtk_window_move(GTK_WINDOW(window), *window_config.x, *window_config.y);
    }
    gtk_window_set_keep_above(GTK_WINDOW(window), window_config.always_on_top);
    if (window_config.maximized) gtk_window_maximize(GTK_WINDOW(window));
    if (window_config.transparent) {
      GdkVisual* visual = gdk_screen_get_rgba_visual(gtk_widget_get_screen(window));
      if (visual != nullptr) gtk_widget_set_visual(window, visual);
      gtk_widget_set_app_paintable(window, TRUE);
    }

    const platform::GObjectPtr<WebKitUserContentManager> manager(webkit_user_content_manager_new());
    const std::string script(page_bridge_script());
    WebKitUserScript* bridge = webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(manager.get(), bridge);
    webkit_user_script_unref(bridge);
    WebKitUserScript* links =
        webkit_user_script_new(plugins::opener_page_script().data(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(manager.get(), links);
    webkit_user_script_unref(links);
    const std::string signal = "script-message-received::" + std::string(kBridgeChannel);
    g_signal_connect_data(
        manager.get(), signal.c_str(),
        G_CALLBACK(+[](WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
          auto* target = static_cast<WindowTarget*>(data);
          if (auto self = target->host.lock()) self->on_message(target->id, result);
        }),
        new WindowTarget{weak_from_this(), id},
        [](gpointer data, GClosure*) { delete static_cast<WindowTarget*>(data); }, GConnectFlags{});
    webkit_user_content_manager_register_script_message_handler(manager.get(), std::string(kBridgeChannel).c_str());

    auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context.get(),
                                              "user-content-manager", manager.get(), nullptr));
    if (window_config.transparent) {
      const GdkRGBA clear{0, 0, 0, 0};
      webkit_web_view_set_background_color(view, &clear);
    }
    g_signal_connect_data(view, "decide-policy",
                          G_CALLBACK(+[](WebKitWebView* web_view, WebKitPolicyDecision* decision,
                                         WebKitPolicyDecisionType type, gpointer data) -> gboolean {
                            return static_cast<Impl*>(data)->decide_policy(web_view, decision, type);
                          }),
                          this, nullptr, GConnectFlags{});
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
    g_signal_connect_data(
        window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
          auto* target = static_cast<WindowTarget*>(data);
          if (auto self = target->host.lock()) self->on_window_destroyed(target->id);
        }),
        new WindowTarget{weak_from_this(), id},
        [](gpointer data, GClosure*) { delete static_cast<WindowTarget*>(data); }, GConnectFlags{});
    windows[id] = WindowEntry{window_config.label, GTK_WINDOW(window), view};

    webkit_web_view_load_uri(view, address->c_str());
    if (window_config.visible) {
      gtk_widget_show_all(window);
      if (window_config.focused) gtk_window_present(GTK_WINDOW(window));
    } else {
      // Shown later through the window commands; the view still loads and serves its page.
      gtk_widget_show(GTK_WIDGET(view));
    }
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

  struct WindowTarget {
    std::weak_ptr<Impl> host;
    std::uint64_t id;
  };

  gboolean decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type) {
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    const std::string_view address = uri != nullptr ? uri : "";
    if (address == "about:blank" || is_page_address(page_url(), address)) return FALSE;
    log_line(kShellLog, "refused to leave the application's page for another address");
    webkit_policy_decision_ignore(decision);
    return TRUE;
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
  impl->register_schemes(*impl->config.engine_folders);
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
