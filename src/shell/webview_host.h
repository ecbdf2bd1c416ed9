#pragma once

// The windowed application on GTK 3 and WebKitGTK: the main loop, the windows with their web views,
// the page served from the embedded assets under our own URI scheme, attachments under the asset
// scheme, and the page bridge. Requests from the page go to the plugin commands that the window's
// capabilities grant, or to the command router; answers and events may come from any thread and are
// carried to the main loop before they touch a window. Besides the configured windows the page may
// open further ones on routes of its own (the webview plugin's create_webview_window); each is served
// like the others under its own label, every event reaches every window, and the loop ends with the
// last window, whichever it is.
//
// Everything but event_sink()'s sink and the reply of a request runs on the main thread. A lost
// connection to the X server ends the process, after the services' stop (set_services_stop).

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "host/app_handle.h"
#include "host/command_request.h"
#include "plugins/permissions.h"
#include "plugins/plugin_call.h"
#include "shell/asset_table.h"
#include "shell/window_config.h"

typedef struct _GtkWindow GtkWindow;

namespace cairn::shell {

// Where the web engine keeps what the page stores (local storage and databases: the user's library)
// and its caches.
struct EngineFolders {
  std::filesystem::path data;
  std::filesystem::path cache;
};

struct WebviewConfig {
  // The windows made at start; the first one's title is also the title of windows the page opens
  // without one.
  std::vector<WindowConfig> windows = {};
  // Where the page comes from: the embedded assets, or a development server's address.
  const AssetTable* assets = nullptr;
  std::string dev_server_url = {};
  std::string content_security_policy = {};
  std::vector<plugins::Capability> capabilities = {};
  plugins::PluginScopes plugin_scopes = {};
  // Without them the host does not start, and create() fails with this error.
  Result<EngineFolders> engine_folders = Error{"the web engine's folders are not set"};
};

// The application's windows by label, for services that act on a window outside a page request (the
// global shortcut). Finds nothing once the window or the host is gone. Main thread only.
struct WindowDirectory {
  std::function<GtkWindow*(std::string_view label)> find;
};

// Plugins whose service lives outside the host (the global shortcut, which the setup hook installs)
// are added to the page's plugins through this. A plugin added under a name that is taken replaces
// nothing and is dropped. Does nothing once the host is gone. Main thread only.
struct PluginDirectory {
  std::function<void(std::string name, plugins::PluginServer server)> add;
};

class WebviewHost {
 public:
  // Opens the display; fails with GTK's reason when there is none, or with the engine
  // folders' error.
  static Result<std::unique_ptr<WebviewHost>> create(WebviewConfig config);
  ~WebviewHost();

  // Delivers an event to every window; callable from any thread.
  host::EventSink event_sink();

  // The folder whose "attachments" the asset scheme serves; set before run().
  void set_data_folder(Result<std::filesystem::path> data_folder);

  // The services' orderly stop (they finish their queued work, within a limit of their own), run once
  // on the main thread whichever way the application ends: when the loop has ended, before a restart
  // replaces the process, and when the display is lost (the process then ends with status 1). Set
  // before run().
  void set_services_stop(std::function<void()> stop);

  // Closes every window, as the user closing the last one does, once `fd` becomes readable: the stop
  // signals' descriptor (watch_stop_signals()). Set before run().
  void close_on_readable(int fd);

  // Creates the configured windows, then calls `on_ready` (the setup hook) on the main thread, then
  // serves requests until the last window is gone, and runs the services' stop. An error of
  // `on_ready` stops the loop and is returned. When the page asked for a restart, WebKitGTK's
  // processes end and the process is replaced instead of returning; returns only the reason when
  // that fails.
  Result<void> run(const host::CommandRouter& route, const std::function<Result<void>()>& on_ready);

  // Ends the loop (main thread).
  void quit();

  WindowDirectory windows() const;
  PluginDirectory plugins() const;

  struct Impl;

 private:
  explicit WebviewHost(std::shared_ptr<Impl> impl);
  std::shared_ptr<Impl> impl_;
};

}  // namespace cairn::shell
