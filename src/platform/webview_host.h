#pragma once

// The windowed application on GTK 3 and WebKitGTK: the main loop, the windows with their web views,
// the page served from the embedded assets under our own URI scheme, attachments under the asset
// scheme, and the page bridge. Requests from the page go to the plugin commands that the window's
// capabilities grant, or to the command router; answers and events may come from any thread and are
// carried to the main loop before they touch a window.
//
// Everything but event_sink()'s sink and the reply of a request runs on the main thread.

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "platform/app_handle.h"
#include "platform/asset_table.h"
#include "platform/command_request.h"
#include "platform/permissions.h"
#include "platform/plugin_call.h"

typedef struct _GtkWindow GtkWindow;

namespace cairn::platform {

struct WindowConfig {
  std::string label = {};
  std::string title = {};
  int width = 0;  // inner size in logical pixels
  int height = 0;
  int min_width = 0;
  int min_height = 0;
  bool centered = true;
  bool decorations = true;
  bool transparent = false;
  bool resizable = true;
  bool visible = true;
  bool focused = true;
};

struct WebviewConfig {
  std::vector<WindowConfig> windows = {};
  // Where the page comes from: the embedded assets, or a development server's address.
  const AssetTable* assets = nullptr;
  std::string dev_server_url = {};
  std::string content_security_policy = {};
  std::vector<Capability> capabilities = {};
  PluginScopes plugin_scopes = {};
};

// The application's windows by label, for services that act on a window outside a page request (the
// global shortcut). Finds nothing once the window or the host is gone. Main thread only.
struct WindowDirectory {
  std::function<GtkWindow*(std::string_view label)> find;
};

class WebviewHost {
 public:
  // Opens the display; fails with the toolkit's reason when there is none.
  static Result<std::unique_ptr<WebviewHost>> create(WebviewConfig config);
  ~WebviewHost();

  // Delivers an event to every window; callable from any thread.
  EventSink event_sink();

  // The folder whose "attachments" the asset scheme serves; set before run().
  void set_data_folder(Result<std::filesystem::path> data_folder);

  // Creates the configured windows, then calls `on_ready` (the setup hook) on the main thread, then
  // serves requests until the last window is gone. An error of `on_ready` stops the loop and is
  // returned.
  Result<void> run(const CommandRouter& route, const std::function<Result<void>()>& on_ready);

  // Ends the loop (main thread).
  void quit();

  WindowDirectory windows() const;

  struct Impl;

 private:
  explicit WebviewHost(std::shared_ptr<Impl> impl);
  std::shared_ptr<Impl> impl_;
};

}  // namespace cairn::platform
