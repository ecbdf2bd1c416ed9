#include "plugins/global_shortcut.h"

#include <gdk/gdk.h>

#include <algorithm>
#include <utility>

#include "platform/glib_owner.h"

// Xlib's headers define macros such as None and Status, so they come after everything of ours.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <gdk/gdkx.h>

namespace cairn::plugins {
namespace {

// The modifiers that tell one combination from another; the lock keys and mouse buttons do not.
constexpr unsigned int kCombinationMask = ShiftMask | ControlMask | Mod1Mask | Mod4Mask;

unsigned int x_modifier_mask(const ShortcutModifiers& modifiers) {
  unsigned int mask = 0;
  if (modifiers.control) mask |= ControlMask;
  if (modifiers.alt) mask |= Mod1Mask;
  if (modifiers.shift) mask |= ShiftMask;
  if (modifiers.super) mask |= Mod4Mask;
  return mask;
}

// A passive grab delivers a key only with exactly its modifiers, so the combination is grabbed once
// for each state of Caps Lock and Num Lock. Num Lock's modifier bit depends on the keyboard mapping.
std::vector<unsigned int> lock_states(Display* display) {
  std::vector<unsigned int> states = {0, LockMask};
  const unsigned int num_lock = XkbKeysymToModifiers(display, XK_Num_Lock);
  if (num_lock != 0 && num_lock != LockMask) {
    states.push_back(num_lock);
    states.push_back(num_lock | LockMask);
  }
  return states;
}

struct Grab {
  Shortcut shortcut;
  KeyCode keycode = 0;
  unsigned int mask = 0;                       // the combination's modifiers, without the lock keys
  std::vector<unsigned int> lock_states = {};  // the lock-key states it is grabbed with
  bool held = false;                           // pressed and not yet let go
};

Error grab_refused(Display* display, int code, const std::string& label) {
  if (code == BadAccess) return Error{label + " is already grabbed by another X client"};
  char reason[256] = {};
  XGetErrorText(display, code, reason, sizeof(reason));
  return Error{"the X server refused to grab " + label + ": " + reason};
}

}  // namespace

struct GlobalShortcutPlugin::Impl {
  ShortcutHandler handler;
  platform::GObjectPtr<GdkDisplay> display;  // GTK's, referenced for the plugin's life
  bool filtering = false;
  std::vector<Grab> grabs;

  static GdkFilterReturn filter(GdkXEvent* native, GdkEvent*, gpointer data) {
    return static_cast<Impl*>(data)->on_x_event(*static_cast<const XEvent*>(native));
  }

  // With detectable auto-repeat a held key sends presses and one release at the end, so a press of a
  // key that is still held is its repeat and is dropped. Once the grab is active the keyboard stays
  // with us until the key goes up, so the release arrives whatever the modifiers are by then.
  GdkFilterReturn on_x_event(const XEvent& event) {
    if (event.type != KeyPress && event.type != KeyRelease) return GDK_FILTER_CONTINUE;
    const XKeyEvent& key = event.xkey;
    if (key.window != XDefaultRootWindow(key.display)) return GDK_FILTER_CONTINUE;
    Grab* fired = nullptr;
    for (Grab& grab : grabs) {
      if (grab.keycode != key.keycode) continue;
      if (grab.held) {
        if (event.type == KeyPress) return GDK_FILTER_REMOVE;
        fired = &grab;
        break;
      }
      if (event.type == KeyPress && (key.state & kCombinationMask) == grab.mask) fired = &grab;
    }
    if (fired == nullptr) return GDK_FILTER_CONTINUE;
    fired->held = event.type == KeyPress;
    const ShortcutEvent delivered{
        .shortcut = fired->shortcut,
        .state = event.type == KeyPress ? ShortcutState::kPressed : ShortcutState::kReleased,
        .time_ms = static_cast<std::uint32_t>(key.time),
    };
    handler(delivered);
    return GDK_FILTER_REMOVE;
  }
};

GlobalShortcutPlugin::GlobalShortcutPlugin(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

Result<std::unique_ptr<GlobalShortcutPlugin>> GlobalShortcutPlugin::install(ShortcutHandler handler) {
  GdkDisplay* display = gdk_display_get_default();
  if (display == nullptr) return Error{"the window toolkit has no display open"};
  auto impl = std::make_unique<Impl>();
  impl->handler = std::move(handler);
  impl->display.reset(GDK_DISPLAY(g_object_ref(display)));
  if (GDK_IS_X11_DISPLAY(display)) {
    // A filter on no particular window sees every event of the connection before GTK does,
    // the root window's grabbed keys among them.
    gdk_window_add_filter(nullptr, &Impl::filter, impl.get());
    impl->filtering = true;
  }
  return std::unique_ptr<GlobalShortcutPlugin>(new GlobalShortcutPlugin(std::move(impl)));
}

GlobalShortcutPlugin::~GlobalShortcutPlugin() {
  if (impl_->filtering) {
    Display* display = GDK_DISPLAY_XDISPLAY(impl_->display.get());
    for (const Grab& grab : impl_->grabs) {
      for (unsigned int lock : grab.lock_states) {
        XUngrabKey(display, grab.keycode, grab.mask | lock, XDefaultRootWindow(display));
      }
    }
    gdk_display_sync(impl_->display.get());
    gdk_window_remove_filter(nullptr, &Impl::filter, impl_.get());
  }
}

bool GlobalShortcutPlugin::is_registered(const Shortcut& shortcut) const {
  return std::any_of(impl_->grabs.begin(), impl_->grabs.end(),
                     [&](const Grab& grab) { return grab.shortcut == shortcut; });
}

void GlobalShortcutPlugin::unregister_shortcut(const Shortcut& shortcut) {
  const auto found = std::find_if(impl_->grabs.begin(), impl_->grabs.end(),
                                  [&](const Grab& grab) { return grab.shortcut == shortcut; });
  if (found == impl_->grabs.end()) return;
  Display* display = GDK_DISPLAY_XDISPLAY(impl_->display.get());
  for (unsigned int lock : found->lock_states) {
    XUngrabKey(display, found->keycode, found->mask | lock, XDefaultRootWindow(display));
  }
  gdk_display_sync(impl_->display.get());
  impl_->grabs.erase(found);
}

Result<void> GlobalShortcutPlugin::register_shortcut(const Shortcut& shortcut) {
  const std::string label = shortcut_label(shortcut);
  if (!impl_->filtering) {
    return Error{"global shortcuts need an X11 display, and this display is a " +
                 std::string(G_OBJECT_TYPE_NAME(impl_->display.get()))};
  }
  if (is_registered(shortcut)) return Error{label + " is registered already"};
  Display* display = GDK_DISPLAY_XDISPLAY(impl_->display.get());
  // Without this the server reports a held key as a release and a press for every repeat, which
  // would toggle on each of them.
  Bool detectable = False;
  XkbSetDetectableAutoRepeat(display, True, &detectable);
  if (!detectable) return Error{"the X server cannot report a held key as one press, so " + label + " is not grabbed"};
  const KeyCode keycode = XKeysymToKeycode(display, shortcut.key);
  if (keycode == 0) return Error{"no key of the keyboard layout types the key of " + label};

  Grab grab{.shortcut = shortcut, .keycode = keycode, .mask = x_modifier_mask(shortcut.modifiers)};
  const Window root = XDefaultRootWindow(display);
  for (unsigned int lock : lock_states(display)) {
    // GTK's error trap syncs with the server, so a refused grab is known here and not later
    // as a stray error; all or none of the lock states are held.
    gdk_x11_display_error_trap_push(impl_->display.get());
    XGrabKey(display, keycode, grab.mask | lock, root, False, GrabModeAsync, GrabModeAsync);
    const int code = gdk_x11_display_error_trap_pop(impl_->display.get());
    if (code != 0) {
      for (unsigned int held : grab.lock_states) XUngrabKey(display, keycode, grab.mask | held, root);
      gdk_display_sync(impl_->display.get());
      return grab_refused(display, code, label);
    }
    grab.lock_states.push_back(lock);
  }
  impl_->grabs.push_back(std::move(grab));
  return {};
}

}  // namespace cairn::plugins
