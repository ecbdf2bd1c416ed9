/*
 * Keeps the windows and carries traffic between their pages and the native side. A page's message
 * enters at on_message and goes to a plugin, after a capability check, or to the command router.
 * The reply returns through a callback that moves to the main loop and runs a script in the window
 * that asked; events take the same way to every window. Callbacks name windows by id and hold the
 * host weakly, so a late reply or event finds nothing and is dropped. Weak pointers also mean that
 * a shared_ptr must own the Impl before install_plugins or create_window is called.
 */
#include "shell/webview_host.h"

#include <utility>

#include "base/json_write.h"
#include "base/log.h"
#include "plugins/plugin_clipboard.h"
#include "plugins/plugin_dialog.h"
#include "plugins/plugin_fs.h"
#include "plugins/plugin_opener.h"
#include "plugins/plugin_path.h"
#include "plugins/plugin_process.h"
#include "plugins/updater_worker.h"
#include "plugins/window_commands.h"
#include "shell/page_route.h"
#include "shell/page_schemes.h"
#include "shell/webview_host_impl.h"
#include "shell/window_factory.h"
#include "shell/window_options.h"

namespace cairn::shell {
namespace {

// The size of a window the page opens without giving one.
constexpr int kOpenedWindowWidth = 800;
constexpr int kOpenedWindowHeight = 600;
// The answer to a page that asks for a window while the application ends.
constexpr char kClosingText[] = "the application is closing";

// Runs `work` on the main loop; when called on the main thread inside a dispatch it runs at once.
void run_on_main(std::function<void()> work) {
  // The null context is the default one, which gtk_main runs. The function is moved to the heap
  // because it may run after this call has returned; GLib deletes it through the last argument
  // once the source is gone.
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      new std::function<void()>(std::move(work)),
      [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

}  // namespace

std::string WebviewHost::Impl::page_url() const {
  return config.dev_server_url.empty() ? std::string(kPageOrigin) + "/" : config.dev_server_url;
}

// Only the application's own page may talk to the native side; a page the view was somehow led to
// must not reach the commands.
bool WebviewHost::Impl::is_own_page(WebKitWebView* view) const {
  // A view that has no address yet counts as foreign.
  const char* uri = webkit_web_view_get_uri(view);
  return uri != nullptr && is_page_address(page_url(), uri);
}

// At most one window can match, because create_window refuses a label that is in use. A label
// becomes free again when its window leaves the map.
GtkWindow* WebviewHost::Impl::find_window(std::string_view label) const {
  for (const auto& [id, window] : windows) {
    if (window.label == label) return window.window;
  }
  return nullptr;
}

Result<void> WebviewHost::Impl::create_window(const WindowConfig& window_config) {
  if (find_window(window_config.label) != nullptr) {
    return Error{"a window labelled \"" + window_config.label + "\" is open already"};
  }
  // The route is resolved before anything is made, so a refused one leaves no window behind and
  // uses up no id.
  auto address = resolve_page_route(page_url(), window_config.route);
  if (!address.has_value()) return address.error();
  // Ids only count up and are not reused, so an answer meant for a closed window cannot reach a
  // newer one that has the same label.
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
  // The entry is stored before the page loads, because on_message ignores messages from a window
  // that is not in the map.
  windows[id] = WindowEntry{window_config.label, window.window, window.view};
  load_and_show(window, window_config, *address);
  return {};
}

// A further window the page asks for. It is served like the configured ones; what its page may do
// is what the capabilities grant its label.
Result<ordered_json> WebviewHost::Impl::open_window_for_page(const json& args) {
  // Once closing has begun, close_all_windows has already listed the windows to destroy, and one
  // opened now would not be among them.
  if (closing) return Error{kClosingText};
  WindowConfig defaults{.width = kOpenedWindowWidth, .height = kOpenedWindowHeight};
  if (!config.windows.empty()) defaults.title = config.windows.front().title;
  auto window = read_window_options(args, defaults);
  if (!window.has_value()) return window.error();
  if (auto created = create_window(*window); !created.has_value()) return created.error();
  return ordered_json(nullptr);
}

void WebviewHost::Impl::on_message(std::uint64_t window_id, WebKitJavascriptResult* result) {
  const auto entry = windows.find(window_id);
  // The address is checked again for each message, since the view may have navigated after the
  // window was made. A message that fails here gets no answer.
  if (entry == windows.end() || !is_own_page(entry->second.view)) return;
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  if (!jsc_value_is_string(value)) return;
  // The temporary owner frees the C string at the end of this statement, after the parser has read
  // it.
  auto message = parse_bridge_message(platform::GCharsPtr(jsc_value_to_string(value)).get());
  if (!message.has_value()) {
    // Without a parsed message there is no request id to answer, so the refusal goes to the log
    // alone.
    log_line(kShellLog, "page request refused: " + message.error().message);
    return;
  }
  const std::uint64_t request_id = message->id;
  std::weak_ptr<Impl> host = weak_from_this();
  // The callback may run on another thread and long after this call, so it captures ids and a weak
  // pointer, not the entry or its view. The window is looked up only on the main loop, inside
  // evaluate.
  auto respond = [host, window_id, request_id](host::CommandReply reply) {
    run_on_main([host, window_id, request_id, reply = std::move(reply)] {
      if (auto self = host.lock()) self->evaluate(window_id, answer_script(request_id, reply));
    });
  };
  // The plugin and command names are views into the message's cmd, which therefore stays in place
  // while only the args are moved out.
  if (const auto plugin = parse_plugin_command(message->cmd)) {
    run_plugin_command(entry->second, *plugin, message->cmd, std::move(message->args), respond);
    return;
  }
  host::CommandRequest request{.name = message->cmd, .args = std::move(message->args), .respond = respond};
  // The route is set only while run() is at work. A router that returns false has not taken the
  // request, so the answer is given here; otherwise the page's promise would stay open.
  if (route == nullptr || !(*route)(request)) respond(Error{host::command_not_found_text(message->cmd)});
}

// The plugins the page may call, by the name in "plugin:<plugin>|<command>".
void WebviewHost::Impl::install_plugins() {
  plugins.emplace("event", [](plugins::PluginCall& call) {
    if (call.command != "listen" && call.command != "unlisten") return false;
    call.respond(ordered_json(nullptr));  // listeners live in the page; granting is all there is to do
    return true;
  });
  plugins.emplace("window", [](plugins::PluginCall& call) {
    // An empty result means that the command is not a window command. Returning false without
    // responding leaves the not-found answer to run_plugin_command.
    auto result = plugins::run_window_command(call.window, call.command, call.args);
    if (!result.has_value()) return false;
    call.respond(std::move(*result));
    return true;
  });
  plugins.emplace("dialog", plugins::serve_dialog_command);
  plugins.emplace("fs", plugins::make_fs_plugin());
  plugins.emplace("clipboard", plugins::serve_clipboard_command);
  plugins.emplace("opener", plugins::serve_opener_command);
  // The host owns this plugin through its map, so capturing a shared pointer here would form a
  // cycle and keep the host alive for good.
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

void WebviewHost::Impl::run_plugin_command(const WindowEntry& window, const PluginCommand& plugin, std::string_view cmd,
                                           json args, const std::function<void(host::CommandReply)>& respond) {
  // Permission is checked before the plugin is looked up, so a command that is not granted gets
  // the same refusal whether or not it exists.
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
                             // Plugins answer with a JSON value while a reply carries text, so a
                             // value is written out here and an error passes through as it is.
                             if (!result.has_value()) return respond(result.error());
                             respond(write_json(result.value()));
                           }};
  // The map's transparent comparison lets the string view serve as the key without building a
  // string. An unknown plugin and a known one that declines the command get the same not-found
  // answer.
  const auto server = plugins.find(plugin.plugin);
  if (server == plugins.end() || !server->second(call)) respond(Error{host::command_not_found_text(cmd)});
}

host::EventSink WebviewHost::Impl::event_sink() {
  std::weak_ptr<Impl> host = weak_from_this();
  return [host](std::string_view event, const ordered_json& payload) {
    // The script is built on the calling thread, because the event name and payload are only
    // borrowed and may be gone when the main loop gets to this work.
    run_on_main([host, script = event_script(event, payload)] {
      auto self = host.lock();
      if (!self) return;
      for (const auto& [id, window] : self->windows) self->evaluate(id, script);
    });
  };
}

void WebviewHost::Impl::evaluate(std::uint64_t window_id, const std::string& script) {
  const auto entry = windows.find(window_id);
  // The window may have closed between the request and its answer; the script is then dropped.
  if (entry == windows.end()) return;
  // No callback is given, so the script's result and any error it raises are not reported back.
  webkit_web_view_evaluate_javascript(entry->second.view, script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                      nullptr, nullptr, nullptr, nullptr);
}

host::EventSink WebviewHost::event_sink() { return impl_->event_sink(); }

void WebviewHost::set_data_folder(Result<std::filesystem::path> data_folder) {
  // The value is assigned into the same member whose address the asset scheme's handler holds, so
  // the context does not have to be made again.
  impl_->data_folder = std::move(data_folder);
}

WindowDirectory WebviewHost::windows() const {
  std::weak_ptr<Impl> host = impl_;
  return WindowDirectory{[host](std::string_view label) -> GtkWindow* {
    // The host is held only for the length of the lookup, so a service that keeps this directory
    // does not keep the host alive.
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

}  // namespace cairn::shell
