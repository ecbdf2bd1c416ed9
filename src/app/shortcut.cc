#include "app/shortcut.h"

#include <gtk/gtk.h>

#include <memory>
#include <string>

#include "base/log.h"
#include "plugins/plugin_global_shortcut.h"

namespace cairn::app {

void on_toggle_shortcut(const shell::WindowDirectory& windows, const plugins::ShortcutEvent& event) {
  if (event.state == plugins::ShortcutState::kReleased) return;
  GtkWindow* window = windows.find("main");
  if (window == nullptr) return;
  if (event.shortcut != kToggleShortcut) return;
  if (gtk_widget_get_visible(GTK_WIDGET(window))) {
    gtk_widget_hide(GTK_WIDGET(window));
    return;
  }
  gtk_widget_show(GTK_WIDGET(window));
  // The key's own time, so that a window manager that guards against focus stealing sees the user's
  // request behind the focus change.
  gtk_window_present_with_time(window, event.time_ms);
}

Result<void> install_toggle_shortcut(const host::AppHandle& app) {
  const auto windows = app.states().get<shell::WindowDirectory>();
  if (windows == nullptr) return {};
  // The handler holds the windows and not the application handle: the plugin lives in the handle's
  // managed state, and a handle inside it would keep the application alive forever.
  auto page_shortcuts = std::make_shared<plugins::PageShortcuts>();
  auto installed = plugins::GlobalShortcutPlugin::install(
      [directory = *windows, page_shortcuts](const plugins::ShortcutEvent& event) {
        on_toggle_shortcut(directory, event);
        page_shortcuts->deliver(event);
      });
  if (!installed.has_value()) return installed.error();
  std::shared_ptr<plugins::GlobalShortcutPlugin> plugin = std::move(installed).value();
  if (!app.states().manage(plugin)) return Error{"the global-shortcut plugin is installed already"};
  // The page registers its own shortcuts through the same plugin.
  if (const auto plugins = app.states().get<shell::PluginDirectory>()) {
    plugins->add("global-shortcut", plugins::PageShortcuts::server(page_shortcuts, plugin));
  }
  if (auto registered = plugin->register_shortcut(kToggleShortcut); !registered.has_value()) {
    log_line(kShellLog, std::string(kShortcutNotRegistered) + registered.error().message);
  }
  return {};
}

}  // namespace cairn::app
