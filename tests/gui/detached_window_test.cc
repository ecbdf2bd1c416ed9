// Further windows the page opens: a detached drawing window is a second top-level window on a route
// of the page, may only listen to events and close itself, gets the events every window gets, and
// closing it leaves the application running; closing window "main" ends it.

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <memory>
#include <optional>

#include "app/dispatcher.h"
#include "app/vault_commands.h"
#include "plugin_page.h"
#include "support/temp_dir.h"
#include "windows_page.h"

namespace cairn::app {
namespace {

// Serves as the window's label, as the value of `w` in its address, and as the key for its steps,
// outcomes and events.
constexpr char kDetached[] = "detached-n1";

// A copy of what a window looked like at one moment. The test closes the window before its
// expectations run, so they compare this copy. The defaults stand when the label was not found.
struct SeenWindow {
  bool found = false;
  std::string title;
  int width = 0;
  int height = 0;
  std::string address;
  bool main_still_open = false;
};

// Finds the window by label and reads GTK and WebKit directly, so title, size and address come
// from the real widgets and not from the request that opened them.
SeenWindow look_at(const shell::WindowDirectory& windows, const std::string& label) {
  SeenWindow seen;
  GtkWindow* window = windows.find(label);
  if (window == nullptr) return seen;
  seen.found = true;
  seen.title = gtk_window_get_title(window);
  gtk_window_get_size(window, &seen.width, &seen.height);
  // The web view is the window's direct child. WebKit gives a null address while nothing has been
  // loaded, which becomes an empty string here.
  const char* uri = webkit_web_view_get_uri(WEBKIT_WEB_VIEW(gtk_bin_get_child(GTK_BIN(window))));
  seen.address = uri != nullptr ? uri : "";
  seen.main_still_open = windows.find("main") != nullptr;
  return seen;
}

// The windows page in window "main", with the application's own handle and dispatcher.
class WindowsHost : public ::testing::Test {
 protected:
  // The host comes first because the application handle takes its event sink, and the dispatcher
  // is built on the handle. A failed assertion here makes gtest skip the test body.
  void SetUp() override {
    auto created = shell::WebviewHost::create(windows_page_config());
    ASSERT_TRUE(created.has_value()) << created.error().message;
    host_ = std::move(created).value();
    app_.emplace(std::make_shared<Runtime>(RuntimeOptions{.async_threads = 2}),
                 platform::AppFolders{.data = temp_ / "data", .config = temp_ / "config"}, host_->event_sink());
    host_->set_data_folder(app_->data_folder());
    dispatcher_.emplace(*app_);
  }

  // Members are destroyed in reverse order: dispatcher, handle, host, and the temporary folder
  // last, once nothing declared after it remains.
  testing::TempDir temp_;
  std::unique_ptr<shell::WebviewHost> host_;
  std::optional<host::AppHandle> app_;
  std::optional<Dispatcher> dispatcher_;
};

TEST_F(WindowsHost, DetachedWindowsOpenOnTheirRouteListenOnlyGetEveryEventAndCloseAlone) {
  testing::TempDir& temp = temp_;
  shell::WebviewHost& host = *host_;
  Dispatcher& dispatcher = *dispatcher_;
  register_vault_commands(dispatcher);
  const shell::WindowDirectory windows = host.windows();

  const json null_ok = {{"ok", nullptr}};
  const auto refused = [](const std::string& text) { return json{{"err", text}}; };
  // The refusal names both command and window, so a match also proves which window the call was
  // attributed to.
  const auto not_allowed = [&](const std::string& cmd) {
    return refused(cmd + " not allowed on window \"" + kDetached + "\"");
  };
  const json open_detached =
      command_step("plugin:webview|create_webview_window", {{"options",
                                                             {{"label", kDetached},
                                                              {"url", std::string("windows.html?w=") + kDetached},
                                                              {"title", "Tegning n1"},
                                                              {"width", 640},
                                                              {"height", 480}}}});
  // The drawing travels as a string holding JSON text, not as a nested object, and must come back
  // from the read and the event unchanged.
  const std::string drawing = R"({"elements":[1]})";

  // Outcomes are numbered per window in the order the steps are handed. Main gets 0 to 2 here, 3
  // and 4 once the detached window has done its five, and 5 after that window is gone.
  WindowSteps steps;
  steps.hand("main", listen_step("canvas-file-saved"));
  steps.hand("main", open_detached);
  steps.hand("main", command_step("plugin:webview|create_webview_window",
                                  {{"options", {{"label", "detached-n2"}, {"url", "https://example.com/"}}}}));
  steps.hand(kDetached, listen_step("canvas-file-saved"));
  // Nothing creates a.txt, yet the expected answer is the permission refusal and not a file error.
  steps.hand(kDetached, command_step("plugin:fs|read_text_file", {{"path", (temp / "data" / "a.txt").string()}}));
  steps.hand(kDetached, command_step("plugin:clipboard|read_text"));
  // This label is in use by now, but the detached window must hear that the command is not
  // allowed, not that the label is taken.
  steps.hand(kDetached, open_detached);
  steps.hand(kDetached, command_step("canvas_files_read_all", {{"store", "drawings"}}));

  SeenWindow detached_seen;
  std::map<std::string, std::vector<json>> saved_events;
  bool closing = false;
  bool main_done = false;
  LoopTimers timers;
  bool timed_out = false;
  timers.quit_after(host, 90, &timed_out);

  // Called from both callbacks because the write's outcome and the two events may arrive in any
  // order. It goes on once both windows have the event and main has five outcomes.
  const auto close_when_both_heard = [&] {
    if (closing || saved_events[kDetached].empty() || saved_events["main"].empty()) return;
    if (steps.outcomes("main").size() < 5) return;
    // Without this flag, main's later outcome 5 would hand out a second close and start a second
    // timer.
    closing = true;
    steps.hand(kDetached, command_step("plugin:window|close"));
    // Once the detached window is gone, window "main" must still serve its page.
    timers.every(100, [&] {
      if (windows.find(kDetached) != nullptr) return true;
      steps.hand("main", command_step("canvas_files_read_all", {{"store", "drawings"}}));
      steps.hand("main", json(nullptr));
      return false;
    });
  };
  steps.on_outcome = [&](const std::string& window, std::size_t index, const json&) {
    // Outcome 0 came from the window's own page, so the page is loaded and the window still open
    // when it is looked at.
    if (window == kDetached && index == 0) detached_seen = look_at(windows, kDetached);
    // Outcome 4 means the detached window is listening and has read the store while it was empty.
    // Writing earlier could lose the event or change that read's answer.
    if (window == kDetached && index == 4) {
      steps.hand("main", open_detached);
      steps.hand("main", command_step("canvas_file_write",
                                      {{"store", "drawings"}, {"noteId", "n1"}, {"json", drawing}, {"from", "main"}}));
    }
    if (window == "main") close_when_both_heard();
    // Index 5 is the read made after the detached window went, so the run ends only when main has
    // answered once more.
    if (window == "main" && index == 5) {
      main_done = true;
      host.quit();
    }
  };
  steps.on_event = [&](const std::string& window, const std::string& event, const json& payload) {
    if (event == "canvas-file-saved") saved_events[window].push_back(payload);
    close_when_both_heard();
  };

  // Blocks until the host quits, so everything below looks at finished results. The start-up
  // callback has nothing to do and reports success.
  const auto ran =
      host.run(steps.router([&](host::CommandRequest& request) { return dispatcher.dispatch_command(request); }),
               [] { return Result<void>(); });
  ASSERT_TRUE(ran.has_value()) << ran.error().message;
  EXPECT_FALSE(timed_out) << "the windows did not finish their steps";
  EXPECT_TRUE(main_done);

  EXPECT_TRUE(detached_seen.found);
  EXPECT_EQ(detached_seen.title, "Tegning n1");
  EXPECT_EQ(detached_seen.width, 640);
  EXPECT_EQ(detached_seen.height, 480);
  // The relative route given at opening has been resolved against the application's own page
  // address.
  EXPECT_EQ(detached_seen.address, std::string("cairn://localhost/windows.html?w=") + kDetached);
  EXPECT_TRUE(detached_seen.main_still_open);

  const std::vector<json> main_expected = {
      null_ok,
      null_ok,
      refused("the address \"https://example.com/\" is not a route of the application's page"),
      refused(std::string("a window labelled \"") + kDetached + "\" is open already"),
      null_ok,
      json{{"ok", {{"n1", drawing}}}},
  };
  EXPECT_EQ(steps.outcomes("main"), main_expected);
  const auto& detached = steps.outcomes(kDetached);
  // At least five, not exactly: the close is handed out as a sixth step, and its outcome is not
  // relied on.
  ASSERT_GE(detached.size(), 5u);
  EXPECT_EQ(detached[0], null_ok) << "a detached window may listen";
  EXPECT_EQ(detached[1], not_allowed("plugin:fs|read_text_file"));
  EXPECT_EQ(detached[2], not_allowed("plugin:clipboard|read_text"));
  EXPECT_EQ(detached[3], not_allowed("plugin:webview|create_webview_window"));
  EXPECT_EQ(detached[4], json({{"ok", json::object()}})) << "the page's own commands serve every window";

  const json saved = {{"noteId", "n1"}, {"json", drawing}, {"from", "main"}};
  // Comparing whole lists also catches an event delivered twice to one window.
  EXPECT_EQ(saved_events["main"], std::vector<json>{saved});
  EXPECT_EQ(saved_events[kDetached], std::vector<json>{saved});
}

// The application lives as long as window "main": closing it takes every other window along, a hidden
// one too, so nothing is left running without a window to show or close it.
TEST_F(WindowsHost, OtherWindowsCloseWithWindowMainEvenWhenHidden) {
  shell::WebviewHost& host = *host_;
  Dispatcher& dispatcher = *dispatcher_;
  const shell::WindowDirectory windows = host.windows();
  // Each window's label doubles as its query, and `visible` decides whether it is shown.
  const auto open = [](const std::string& label, bool visible) {
    return command_step("plugin:webview|create_webview_window",
                        {{"options", {{"label", label}, {"url", "windows.html?w=" + label}, {"visible", visible}}}});
  };

  WindowSteps steps;
  steps.hand("main", open("hidden-1", false));
  steps.hand("main", open(kDetached, true));
  LoopTimers timers;
  bool timed_out = false;
  timers.quit_after(host, 90, &timed_out);
  bool others_were_open = false;
  steps.on_outcome = [&](const std::string& window, std::size_t index, const json&) {
    // Waits for outcome 1, the answer to the second opening, so both windows have been requested
    // and answered before main closes.
    if (window != "main" || index != 1) return;
    // Recorded before the close; otherwise the null lookups at the end would also pass if the
    // windows had never opened.
    others_were_open = windows.find("hidden-1") != nullptr && windows.find(kDetached) != nullptr;
    steps.hand("main", command_step("plugin:window|close"));
  };
  // No callback here calls quit, so a run that returns without the timeout was ended by closing
  // window "main".
  const auto ran =
      host.run(steps.router([&](host::CommandRequest& request) { return dispatcher.dispatch_command(request); }),
               [] { return Result<void>(); });
  ASSERT_TRUE(ran.has_value()) << ran.error().message;
  EXPECT_FALSE(timed_out) << "the application went on without window main";
  EXPECT_TRUE(others_were_open);
  // Two outcomes for three steps: the close takes the page with it, and no outcome is expected for
  // it.
  EXPECT_EQ(steps.outcomes("main"), (std::vector<json>{{{"ok", nullptr}}, {{"ok", nullptr}}}));
  EXPECT_EQ(windows.find("hidden-1"), nullptr);
  EXPECT_EQ(windows.find(kDetached), nullptr);
}

}  // namespace
}  // namespace cairn::app
