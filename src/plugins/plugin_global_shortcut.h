#pragma once

// The global-shortcut plugin as the page uses it: "register" with {"shortcuts": ["Control+Shift+K", …]}
// grabs each accelerator through the application's one GlobalShortcutPlugin, the same X11 grab as the
// application's own Control+M, and answers null. From then on every press and release of it, whichever
// program has the focus, reaches every window as the event "global-shortcut" with the payload
// {"shortcut": "<the text the page registered>", "state": "Pressed" | "Released"}.
//
// A shortcut registered twice (in one text or another, or one the application holds itself) is one
// registration: the call succeeds and presses are reported once, named by the first text. A call whose
// accelerators cannot all be read, or whose grabs cannot all be taken (another program holds one, the
// display is not X11), fails with the reason and registers none of them. Main thread only.

#include <memory>
#include <string>
#include <vector>

#include "plugins/global_shortcut.h"
#include "plugins/plugin_call.h"

namespace cairn::plugins {

inline constexpr std::string_view kPageShortcutEvent = "global-shortcut";

class PageShortcuts {
 public:
  // Sends the page kPageShortcutEvent when the event's shortcut is one the page registered. Given every
  // event of the plugin by its handler.
  void deliver(const ShortcutEvent& event) const;

  // Serves the page's plugin "global-shortcut" with the shortcuts of `plugin`, held weakly: the plugin
  // belongs to the application's state. The server keeps `shortcuts` alive.
  static PluginServer server(std::shared_ptr<PageShortcuts> shortcuts, std::weak_ptr<GlobalShortcutPlugin> plugin);

 private:
  struct Registered {
    Shortcut shortcut;
    std::string text;
  };

  Result<void> register_texts(GlobalShortcutPlugin& plugin, const std::vector<std::string>& texts);
  bool holds(const Shortcut& shortcut) const;

  std::vector<Registered> registered_;
  host::EventSink events_;  // the windows', taken from the first call
};

}  // namespace cairn::plugins
