// The global-shortcut plugin on the virtual display's X server, with keys typed by xdotool through
// the server's test extension, so grabs, lock keys and auto-repeat behave as for a real keyboard.

#include "plugins/global_shortcut.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "support/run_program.h"

// Xlib's macros (None, Status, ...) stay below everything else.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <gdk/gdkx.h>

namespace cairn::plugins {
namespace {

using namespace std::chrono_literals;

constexpr Shortcut kControlM{.modifiers = {.control = true}, .key = 'm'};

void xdotool(const std::vector<std::string>& arguments) {
  std::vector<std::string> argv = {"/usr/bin/xdotool"};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  const auto run = testing::run_program(argv, "");
  ASSERT_EQ(run.exit_code, 0) << run.err;
}

// Serves GTK's events for a while; the grabbed keys are read in there.
void serve_events(std::chrono::milliseconds duration) {
  const auto deadline = std::chrono::steady_clock::now() + duration;
  while (std::chrono::steady_clock::now() < deadline) {
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    std::this_thread::sleep_for(5ms);
  }
}

Display* toolkit_display() { return GDK_DISPLAY_XDISPLAY(gdk_display_get_default()); }

int last_x_error = 0;

// Grabs Control+M on `other`, a connection of its own; the X error code of the grab, or 0.
int grab_control_m(Display* other, unsigned int mask) {
  // The error handler is the process's; GTK's comes back once the grab's answer is in.
  last_x_error = 0;
  const auto toolkit_handler = XSetErrorHandler([](Display*, XErrorEvent* error) {
    last_x_error = error->error_code;
    return 0;
  });
  XGrabKey(other, XKeysymToKeycode(other, 'm'), mask, XDefaultRootWindow(other), False, GrabModeAsync, GrabModeAsync);
  XSync(other, False);
  XSetErrorHandler(toolkit_handler);
  return last_x_error;
}

// The events the plugin delivered, in order.
struct Recorder {
  std::vector<ShortcutEvent> events;

  std::unique_ptr<GlobalShortcutPlugin> install() {
    auto plugin = GlobalShortcutPlugin::install([this](const ShortcutEvent& event) { events.push_back(event); });
    EXPECT_TRUE(plugin.has_value()) << plugin.error().message;
    return plugin.has_value() ? std::move(plugin).value() : nullptr;
  }

  int count(ShortcutState state) const {
    int total = 0;
    for (const auto& event : events) total += event.shortcut == kControlM && event.state == state ? 1 : 0;
    return total;
  }
};

class GlobalShortcut : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(gtk_init_check(nullptr, nullptr)); }
};

TEST_F(GlobalShortcut, HeldKeysArriveAsOnePressAndOneRelease) {
  Recorder recorder;
  auto plugin = recorder.install();
  ASSERT_NE(plugin, nullptr);
  ASSERT_TRUE(plugin->register_shortcut(kControlM).has_value());

  // The hold must outlast the server's repeat delay by many repeats, or it proves nothing.
  XKeyboardState keyboard{};
  XGetKeyboardControl(toolkit_display(), &keyboard);
  ASSERT_EQ(keyboard.global_auto_repeat, AutoRepeatModeOn);
  unsigned int delay_ms = 0, interval_ms = 0;
  ASSERT_TRUE(XkbGetAutoRepeatRate(toolkit_display(), XkbUseCoreKbd, &delay_ms, &interval_ms));
  xdotool({"keydown", "ctrl+m"});
  serve_events(std::chrono::milliseconds(delay_ms + 10 * interval_ms + 200));
  EXPECT_EQ(recorder.count(ShortcutState::kPressed), 1);
  EXPECT_EQ(recorder.count(ShortcutState::kReleased), 0);
  xdotool({"keyup", "m", "ctrl"});
  serve_events(300ms);
  ASSERT_EQ(recorder.events.size(), 2u);
  EXPECT_EQ(recorder.events[0].state, ShortcutState::kPressed);
  EXPECT_EQ(recorder.events[1].state, ShortcutState::kReleased);
  EXPECT_GE(recorder.events[1].time_ms, recorder.events[0].time_ms + delay_ms);
}

TEST_F(GlobalShortcut, FiresWithLockKeysOnAndOnlyWithItsOwnModifiers) {
  Recorder recorder;
  auto plugin = recorder.install();
  ASSERT_NE(plugin, nullptr);
  ASSERT_TRUE(plugin->register_shortcut(kControlM).has_value());
  const unsigned int num_lock = XkbKeysymToModifiers(toolkit_display(), XK_Num_Lock);
  ASSERT_NE(num_lock, 0u);
  const struct {
    const char* name;
    std::vector<std::string> locks;  // lock keys toggled on before the keys, and off after
    unsigned int locked_mask;
    const char* keys;
    int presses;
  } cases[] = {
      {"no lock", {}, 0, "ctrl+m", 1},
      {"caps lock", {"Caps_Lock"}, LockMask, "ctrl+m", 1},
      {"num lock", {"Num_Lock"}, num_lock, "ctrl+m", 1},
      {"caps lock and num lock", {"Caps_Lock", "Num_Lock"}, LockMask | num_lock, "ctrl+m", 1},
      {"shift as well", {}, 0, "ctrl+shift+m", 0},
      {"alt instead of control", {}, 0, "alt+m", 0},
      {"no modifier", {}, 0, "m", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    recorder.events.clear();
    for (const auto& lock : c.locks) xdotool({"key", lock});
    XkbStateRec state{};
    XkbGetState(toolkit_display(), XkbUseCoreKbd, &state);
    EXPECT_EQ(state.locked_mods & (LockMask | num_lock), c.locked_mask);
    xdotool({"key", c.keys});
    serve_events(300ms);
    for (const auto& lock : c.locks) xdotool({"key", lock});
    EXPECT_EQ(recorder.count(ShortcutState::kPressed), c.presses);
    EXPECT_EQ(recorder.count(ShortcutState::kReleased), c.presses);
  }
}

TEST_F(GlobalShortcut, GrabHeldByAnotherClientFailsAndHoldsNothing) {
  Display* other = XOpenDisplay(nullptr);
  ASSERT_NE(other, nullptr);
  // Only one of the lock-key states: the states grabbed before the refusal must be let go again.
  ASSERT_EQ(grab_control_m(other, ControlMask | LockMask), 0);

  Recorder recorder;
  auto plugin = recorder.install();
  ASSERT_NE(plugin, nullptr);
  const auto refused = plugin->register_shortcut(kControlM);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message, "Control+M is already grabbed by another X client");
  // Control+M without Caps Lock was grabbed before the refusal; only if it was let go can the other
  // client take it.
  EXPECT_EQ(grab_control_m(other, ControlMask), 0);

  // Let go and answered, so that the server has seen it before the next grab.
  for (unsigned int mask : {ControlMask, ControlMask | LockMask}) {
    XUngrabKey(other, XKeysymToKeycode(other, 'm'), mask, XDefaultRootWindow(other));
  }
  XSync(other, False);
  ASSERT_TRUE(plugin->register_shortcut(kControlM).has_value());
  const auto again = plugin->register_shortcut(kControlM);
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error().message, "Control+M is registered already");
  xdotool({"key", "ctrl+m"});
  serve_events(300ms);
  EXPECT_EQ(recorder.count(ShortcutState::kPressed), 1);

  // Gone, the plugin leaves the keys to others.
  plugin.reset();
  EXPECT_EQ(grab_control_m(other, ControlMask), 0);
  EXPECT_EQ(grab_control_m(other, ControlMask | LockMask), 0);
  XCloseDisplay(other);
}

}  // namespace
}  // namespace cairn::plugins
