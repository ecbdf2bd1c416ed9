// The page's own global shortcuts: registered through the global-shortcut plugin beside the
// application's Control+M, pressed with xdotool through the X server's test extension, and delivered
// to the page as the event "global-shortcut".

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <memory>

#include "app/shortcut.h"
#include "plugin_page.h"
#include "support/run_program.h"
#include "support/temp_dir.h"
#include "windows_page.h"

// Xlib's macros (None, Status, ...) stay below everything else.
#include <X11/Xlib.h>
#include <X11/keysym.h>

namespace cairn::app {
namespace {

int last_x_error = 0;

// Grabs Control+Shift+<key> on `other`, a connection of its own; the X error code of the grab, or 0.
int grab_on(Display* other, KeySym key) {
  last_x_error = 0;
  const auto toolkit_handler = XSetErrorHandler([](Display*, XErrorEvent* error) {
    last_x_error = error->error_code;
    return 0;
  });
  XGrabKey(other, XKeysymToKeycode(other, key), ControlMask | ShiftMask, XDefaultRootWindow(other), False,
           GrabModeAsync, GrabModeAsync);
  XSync(other, False);
  XSetErrorHandler(toolkit_handler);
  return last_x_error;
}

json register_step(json shortcuts) {
  return command_step("plugin:global-shortcut|register", {{"shortcuts", std::move(shortcuts)}});
}

TEST(PageShortcuts, ARegisteredShortcutReachesThePageOnceAndTakenOnesAreRefused) {
  Display* other = XOpenDisplay(nullptr);
  ASSERT_NE(other, nullptr);
  ASSERT_EQ(grab_on(other, XK_l), 0);

  testing::TempDir temp;
  auto created = shell::WebviewHost::create(windows_page_config());
  ASSERT_TRUE(created.has_value()) << created.error().message;
  shell::WebviewHost& host = **created;
  host::AppHandle app(std::make_shared<Runtime>(RuntimeOptions{.async_threads = 1}),
                      platform::AppFolders{.data = temp / "data", .config = temp / "config"}, host.event_sink());
  app.states().manage(std::make_shared<shell::WindowDirectory>(host.windows()));
  app.states().manage(std::make_shared<shell::PluginDirectory>(host.plugins()));

  WindowSteps steps;
  steps.hand("main", listen_step("global-shortcut"));
  steps.hand("main", register_step({"Control+Shift+K"}));
  steps.hand("main", register_step({"CommandOrControl+Shift+K", "ctrl+shift+k"}));
  steps.hand("main", register_step({"Control+M"}));
  steps.hand("main", register_step({"Control+Shift+J", "Control+Shift+L"}));
  steps.hand("main", register_step({"Control+Hyper+K"}));
  steps.hand("main", command_step("plugin:global-shortcut|register", json::object()));

  std::vector<json> events;
  int j_after_refusal = -1;
  LoopTimers timers;
  bool timed_out = false;
  timers.quit_after(host, 60, &timed_out);
  steps.on_outcome = [&](const std::string&, std::size_t index, const json&) {
    // The refused call must not keep Control+Shift+J, grabbed before Control+Shift+L was refused.
    if (index == 4) j_after_refusal = grab_on(other, XK_j);
    if (index != 6) return;
    testing::run_program({"/usr/bin/xdotool", "key", "ctrl+shift+k"}, "");
    // A second registration would show up as a second press; give it time to.
    int ticks = 0;
    timers.every(100, [&] {
      if (++ticks < 10 && events.size() < 4) return true;
      steps.hand("main", json(nullptr));
      host.quit();
      return false;
    });
  };
  steps.on_event = [&](const std::string&, const std::string& event, const json& payload) {
    if (event == "global-shortcut") events.push_back(payload);
  };

  const host::CommandRouter route = steps.router([](host::CommandRequest&) { return false; });
  const auto ran = host.run(route, [&app] { return install_toggle_shortcut(app); });
  ASSERT_TRUE(ran.has_value()) << ran.error().message;
  EXPECT_FALSE(timed_out);

  const json null_ok = {{"ok", nullptr}};
  const std::vector<json> expected = {
      null_ok,
      null_ok,
      null_ok,
      null_ok,
      json{{"err", "Control+Shift+L is already grabbed by another X client"}},
      json{{"err", "the shortcut \"Control+Hyper+K\" cannot be read: \"Hyper\" is no key or modifier"}},
      json{{"err", "invalid args `shortcuts` for command `register`: command register missing required key shortcuts"}},
  };
  EXPECT_EQ(steps.outcomes("main"), expected);
  EXPECT_EQ(j_after_refusal, 0) << "the refused call kept a grab";
  const std::vector<json> pressed_once = {
      {{"shortcut", "Control+Shift+K"}, {"state", "Pressed"}},
      {{"shortcut", "Control+Shift+K"}, {"state", "Released"}},
  };
  EXPECT_EQ(events, pressed_once);
  XCloseDisplay(other);
}

}  // namespace
}  // namespace cairn::app
