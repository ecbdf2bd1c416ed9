/*
 * Keeps the list of accelerators the page asked for, grabs them through the application's plugin
 * and turns their events into page events. The server's lambda reads the texts, register_texts
 * parses and grabs them, and deliver later looks up each event in the same list. That list grows
 * only once a whole call has succeeded, so deliver reports nothing for a call that failed.
 */
#include "plugins/plugin_global_shortcut.h"

#include <algorithm>
#include <utility>

#include "plugins/plugin_args.h"

namespace cairn::plugins {

bool PageShortcuts::holds(const Shortcut& shortcut) const {
  return std::any_of(registered_.begin(), registered_.end(),
                     [&](const Registered& registered) { return registered.shortcut == shortcut; });
}

void PageShortcuts::deliver(const ShortcutEvent& event) const {
  if (!events_) return;
  for (const Registered& registered : registered_) {
    // Compared by parsed shortcut, not by text, so the page gets back its own spelling.
    if (registered.shortcut != event.shortcut) continue;
    events_(kPageShortcutEvent,
            ordered_json{{"shortcut", registered.text},
                         {"state", event.state == ShortcutState::kPressed ? "Pressed" : "Released"}});
    // register_texts keeps each shortcut in the list once, so no later entry can match.
    return;
  }
}

Result<void> PageShortcuts::register_texts(GlobalShortcutPlugin& plugin, const std::vector<std::string>& texts) {
  std::vector<Registered> wanted;
  for (const std::string& text : texts) {
    auto shortcut = parse_shortcut(text);
    if (!shortcut.has_value()) return shortcut.error();
    const bool listed = std::any_of(wanted.begin(), wanted.end(),
                                    [&](const Registered& earlier) { return earlier.shortcut == *shortcut; });
    // A repeat within this call or from an earlier one is skipped without an error, and the text
    // stored first stays.
    if (!listed && !holds(*shortcut)) wanted.push_back({*shortcut, text});
  }
  // All or none: what this call grabbed is let go again when a later grab is refused.
  std::vector<Shortcut> grabbed;
  for (const Registered& registration : wanted) {
    if (plugin.is_registered(registration.shortcut)) continue;  // the application's own, held already
    if (auto taken = plugin.register_shortcut(registration.shortcut); !taken.has_value()) {
      // Only grabs made by this call are undone: if the third of three is refused, the first two
      // are released.
      for (const Shortcut& shortcut : grabbed) plugin.unregister_shortcut(shortcut);
      return taken.error();
    }
    grabbed.push_back(registration.shortcut);
  }
  registered_.insert(registered_.end(), wanted.begin(), wanted.end());
  return {};
}

PluginServer PageShortcuts::server(std::shared_ptr<PageShortcuts> shortcuts,
                                   std::weak_ptr<GlobalShortcutPlugin> plugin) {
  return [shortcuts = std::move(shortcuts), plugin = std::move(plugin)](PluginCall& call) {
    if (call.command != "register") return false;
    const PluginArgs args("register", call.args);
    auto texts = args.required("shortcuts", read_string_list);
    if (!texts.has_value()) {
      call.respond(texts.error());
      return true;
    }
    // The locked pointer keeps the plugin alive until the call is answered.
    const auto held = plugin.lock();
    if (!held) {
      call.respond(Error{"global shortcuts are not available"});
      return true;
    }
    if (!shortcuts->events_) shortcuts->events_ = call.events;
    auto registered = shortcuts->register_texts(*held, *texts);
    call.respond(registered.has_value() ? Result<ordered_json>(ordered_json(nullptr))
                                        : Result<ordered_json>(registered.error()));
    return true;
  };
}

}  // namespace cairn::plugins
