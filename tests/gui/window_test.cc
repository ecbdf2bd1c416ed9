// The windowed application under a virtual display: window "main" with the page bridge, driven by a
// test page that calls commands, listens to an event and reports back.

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <fstream>
#include <map>

#include "app/dispatcher.h"
#include "app/engine_folders.h"
#include "app/page_config.h"
#include "app/shell_commands.h"
#include "base/language.h"
#include "cairn_gui_page_assets.h"
#include "shell/webview_host.h"
#include "support/temp_dir.h"

namespace cairn::app {
namespace {

// Opens the real main window, lets its page drive the test through commands, and checks what was
// seen once the window loop has ended. Each request from the page passes the route function, which
// keeps the page's reports and hands other commands to the dispatcher. The ready report triggers
// an event to the page; an event or error report makes the test measure the window, take a
// snapshot and quit. Observed carries the results from these callbacks to the checks, so it must
// outlive the run.
struct Observed {
  std::map<std::string, json> reports;
  int width = 0;
  int height = 0;
  std::string title;
  bool decorated = true;
  std::string screenshot;
  bool timed_out = false;
};

// The last visible toplevel in GTK's list, or null when none is visible; with one window open that
// is the main one.
GtkWindow* main_window() {
  GList* toplevels = gtk_window_list_toplevels();
  GtkWindow* found = nullptr;
  for (GList* item = toplevels; item != nullptr; item = item->next) {
    if (gtk_widget_get_visible(GTK_WIDGET(item->data))) found = GTK_WINDOW(item->data);
  }
  // Frees the list only; the widgets in it stay owned by GTK.
  g_list_free(toplevels);
  return found;
}

TEST(Window, MainWindowServesThePageAndBridgesCommandsAndEvents) {
  testing::TempDir temp;
  auto host = shell::WebviewHost::create(shell::WebviewConfig{
      .windows = {main_window_config()},
      .assets = &gui_page_assets(),
      .content_security_policy = content_security_policy({}),
      .capabilities = page_capabilities(),
      .engine_folders = prepare_engine_folders(),
  });
  ASSERT_TRUE(host.has_value()) << host.error().message;
  shell::WebviewHost& window_host = **host;
  platform::AppFolders folders{.data = temp / "data", .config = temp / "config"};
  host::AppHandle app(std::make_shared<Runtime>(RuntimeOptions{.async_threads = 2}), folders, window_host.event_sink());
  window_host.set_data_folder(app.data_folder());
  Dispatcher dispatcher(app);
  register_shell_commands(dispatcher);

  Observed observed;
  const std::string screenshot_path = (std::filesystem::current_path() / "gui-main-window.png").string();
  const host::CommandRouter route = [&](host::CommandRequest& request) {
    if (request.name != "test_report") return dispatcher.dispatch_command(request);
    const std::string step = request.args.value("step", "");
    observed.reports[step] = request.args.value("value", json());
    // Answered before the event is sent or the snapshot starts, so the page's call does not wait
    // for either.
    request.respond(std::string("null"));
    if (step == "ready") {
      app.emit("test-event", {{"noteId", "n1"}});
    } else if (step == "event" || step == "error") {
      GtkWindow* window = main_window();
      gtk_window_get_size(window, &observed.width, &observed.height);
      observed.title = gtk_window_get_title(window);
      observed.decorated = gtk_window_get_decorated(window);
      auto* view = WEBKIT_WEB_VIEW(gtk_bin_get_child(GTK_BIN(window)));
      struct Snapshot {
        shell::WebviewHost* host;
        Observed* observed;
        std::string path;
      };
      webkit_web_view_get_snapshot(
          view, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
          [](GObject* source, GAsyncResult* result, gpointer data) {
            // Takes back ownership of the struct passed as user data, so it is freed on each path
            // out of the callback.
            std::unique_ptr<Snapshot> snapshot(static_cast<Snapshot*>(data));
            // A failed snapshot gives null here; the screenshot path then stays empty and the
            // check after the run fails.
            cairo_surface_t* surface = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, nullptr);
            if (surface != nullptr) {
              if (cairo_surface_write_to_png(surface, snapshot->path.c_str()) == CAIRO_STATUS_SUCCESS) {
                snapshot->observed->screenshot = snapshot->path;
              }
              cairo_surface_destroy(surface);
            }
            // Quits whether or not the picture was saved, so a failed snapshot ends the test at
            // once instead of at the 90 second limit.
            snapshot->host->quit();
          },
          new Snapshot{&window_host, &observed, screenshot_path});
    }
    return true;
  };
  g_timeout_add_seconds(
      90,
      [](gpointer data) -> gboolean {
        auto* pair = static_cast<std::pair<shell::WebviewHost*, Observed*>*>(data);
        pair->second->timed_out = true;
        pair->first->quit();
        return G_SOURCE_REMOVE;
      },
      new std::pair<shell::WebviewHost*, Observed*>(&window_host, &observed));

  const auto ran = window_host.run(route, [] { return Result<void>(); });
  ASSERT_TRUE(ran.has_value()) << ran.error().message;
  ASSERT_FALSE(observed.timed_out) << "the page did not finish";

  // Without a ready report the message shows what the page sent as its error, or null when it sent
  // none.
  ASSERT_TRUE(observed.reports.contains("ready")) << observed.reports["error"];
  const json& ready = observed.reports["ready"];
  EXPECT_EQ(ready["answer"], nullptr);
  EXPECT_EQ(ready["refused"],
            "invalid args `language` for command `set_language`: command set_language missing required key language");
  EXPECT_EQ(ready["unknown"], "command no_such_command not found");
  EXPECT_EQ(ready["notGranted"], "plugin:event|emit not allowed on window \"main\"");
  EXPECT_EQ(message_language(), MessageLanguage::kDanish);
  // The language is state of the whole process; without this reset Danish would carry over into
  // later tests in the same process.
  set_language("en");
  EXPECT_EQ(observed.reports["event"], json({{"noteId", "n1"}}));

  EXPECT_EQ(observed.width, 1280);
  EXPECT_EQ(observed.height, 800);
  EXPECT_EQ(observed.title, "Kestri");
  EXPECT_FALSE(observed.decorated);
  ASSERT_FALSE(observed.screenshot.empty());
  EXPECT_GT(std::filesystem::file_size(observed.screenshot), 1000u);
}

}  // namespace
}  // namespace cairn::app
