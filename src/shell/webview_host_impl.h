#pragma once

// The state behind a WebviewHost, shared by the files that make it up: webview_host.cc keeps its
// windows and serves their pages (messages, plugins, events, the windows a page opens);
// webview_host_life.cc makes the host, runs its loop and ends it (closing the windows, quitting,
// restarting, a lost display). Main thread only, except where a member says otherwise.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json_read.h"
#include "base/result.h"
#include "host/app_handle.h"
#include "host/command_request.h"
#include "platform/glib_owner.h"
#include "plugins/plugin_call.h"
#include "shell/page_bridge.h"
#include "shell/webview_host.h"

namespace cairn::shell {

struct WindowEntry {
  std::string label;
  GtkWindow* window = nullptr;
  WebKitWebView* view = nullptr;
};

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

  ~Impl();

  // The windows and their pages (webview_host.cc).
  std::string page_url() const;
  bool is_own_page(WebKitWebView* view) const;
  // The open window with that label, or null.
  GtkWindow* find_window(std::string_view label) const;
  Result<void> create_window(const WindowConfig& window_config);
  Result<ordered_json> open_window_for_page(const json& args);
  void on_message(std::uint64_t window_id, WebKitJavascriptResult* result);
  void install_plugins();
  void run_plugin_command(const WindowEntry& window, const PluginCommand& plugin, std::string_view cmd, json args,
                          const std::function<void(host::CommandReply)>& respond);
  // The sink may be called from any thread.
  host::EventSink event_sink();
  void evaluate(std::uint64_t window_id, const std::string& script);

  // The host's life (webview_host_life.cc).
  void stop_services_once();
  void close_all_windows();
  void close_on_readable(int fd);
  void restart_after_closing(std::vector<std::string> argv);
  void release_engine();
  void on_window_destroyed(std::uint64_t window_id);
};

}  // namespace cairn::shell
