#pragma once

// The making of one window of the page: a top-level GTK window as its WindowConfig describes it,
// holding a web view on the host's web context, with the page bridge and the link script injected into
// its pages and navigation kept to the application's page. What its page posts and the window's end
// reach the host through WindowEvents. Main thread only.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <string>

#include "shell/window_config.h"

namespace cairn::shell {

struct PageWindow {
  GtkWindow* window = nullptr;
  WebKitWebView* view = nullptr;
};

// Kept as long as the window.
struct WindowEvents {
  // A message the window's page posted on the bridge channel.
  std::function<void(WebKitJavascriptResult* message)> on_message;
  // The window is being destroyed.
  std::function<void()> on_destroyed;
};

// Makes the window and its view, neither loading nor shown yet. The view refuses every new window its
// page asks for, and every navigation away from the pages of `page_url` other than to about:blank.
PageWindow make_page_window(const WindowConfig& config, WebKitWebContext* context, std::string page_url,
                            WindowEvents events);

// Loads `address` into the window and shows it as `config` says; a window that is not shown still
// loads and serves its page.
void load_and_show(const PageWindow& window, const WindowConfig& config, const std::string& address);

}  // namespace cairn::shell
