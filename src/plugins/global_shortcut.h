#pragma once

// The global-shortcut plugin: key combinations that reach the application while another program has
// the keyboard focus. On X11 each shortcut is a passive grab of its key on the root window, taken on
// GTK's own display connection so that its events arrive through GTK's main
// loop. A key held down is reported as one press and, when let go, one release.
//
// Main thread only: installing, registering, the handler and the destructor.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace cairn::plugins {

struct ShortcutModifiers {
  bool control = false;
  bool alt = false;
  bool shift = false;
  bool super = false;

  bool operator==(const ShortcutModifiers&) const = default;
};

// A combination of modifiers and one key. `key` is the X keysym of the key's unshifted symbol; for a
// letter that is its lower-case character ('m' for the key M). The key is the one the current
// keyboard layout types that symbol with, as the desktop's own shortcuts do.
struct Shortcut {
  ShortcutModifiers modifiers = {};
  std::uint32_t key = 0;

  bool operator==(const Shortcut&) const = default;
};

// "Control+M": modifiers in a fixed order, then the key with a letter in upper case.
std::string shortcut_label(const Shortcut& shortcut);

// An accelerator as the page writes it: modifiers and one key joined by "+", in any order and letter
// case ("Control+Shift+K", "CommandOrControl+Alt+F7", "Super+Space"). Control is also "Ctrl" and
// "CommandOrControl" (with its short forms), Alt also "Option", Super also "Meta" and "Command". A
// key is a letter or digit ("K", "KeyK", "7", "Digit7"), "F1" to "F24", or a named key ("Space",
// "Enter", "Escape", "ArrowUp", "PageDown", "Minus", ...). Fails with
// "the shortcut \"…\" cannot be read: <reason>".
Result<Shortcut> parse_shortcut(std::string_view text);

enum class ShortcutState { kPressed, kReleased };

struct ShortcutEvent {
  Shortcut shortcut;
  ShortcutState state = ShortcutState::kPressed;
  std::uint32_t time_ms = 0;  // the X server's time of the key event; a window raised in answer passes it on
};

// Called from GTK's event dispatch on the main thread; it must not remove the plugin.
using ShortcutHandler = std::function<void(const ShortcutEvent& event)>;

class GlobalShortcutPlugin {
 public:
  // Hooks the plugin into GTK's display; fails when GTK has no display open. A display
  // that is not X11 installs, and then every registration fails.
  static Result<std::unique_ptr<GlobalShortcutPlugin>> install(ShortcutHandler handler);

  // Lets go of every grab.
  ~GlobalShortcutPlugin();
  GlobalShortcutPlugin(const GlobalShortcutPlugin&) = delete;
  GlobalShortcutPlugin& operator=(const GlobalShortcutPlugin&) = delete;

  // Grabs the combination on the root window, also with Caps Lock and Num Lock on. Fails, holding
  // nothing, when another X client already grabs any of these, when the display is not X11, when no
  // key of the layout types the symbol, or when the shortcut is registered already.
  Result<void> register_shortcut(const Shortcut& shortcut);

  bool is_registered(const Shortcut& shortcut) const;

  // Lets go of the shortcut's grabs; one that is not registered is left as it is.
  void unregister_shortcut(const Shortcut& shortcut);

  struct Impl;

 private:
  explicit GlobalShortcutPlugin(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace cairn::plugins
