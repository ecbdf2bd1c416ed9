// The page's plugins in the real window under a virtual display: a test page runs the steps the test
// hands out, dialogs are answered as a user would, links are clicked with the pointer, and what goes
// to the desktop's opener is observed through a stand-in opener first on PATH.

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "plugin_page.h"
#include "plugins/plugin_clipboard.h"
#include "support/run_program.h"
#include "support/temp_dir.h"

namespace cairn::app {
namespace {

using testing::TempDir;

// A 2x1 PNG: a red pixel, then a blue one.
constexpr std::string_view kRedBluePng =
    "iVBORw0KGgoAAAANSUhEUgAAAAIAAAABCAIAAAB7QOjdAAAADUlEQVR4nGP4zwAE/wEHAAH/4iOeWQAAAABJRU5ErkJggg==";

// The stand-in for the desktop's opener: it writes each call's arguments as one line.
std::filesystem::path install_stand_in_opener(const TempDir& temp) {
  // The log is not created here. Until the first call, read_all of the missing file gives an empty
  // string and lines_of gives no lines, so a count of zero needs no special case.
  std::filesystem::create_directories(temp / "bin");
  const auto log = temp / "opened.txt";
  {
    // The inner block closes the stream, so the whole script is on disk before anything can run
    // it.
    std::ofstream script(temp / "bin" / "xdg-open");
    // Each call is a new process, so it has to append: a plain redirect would keep only the last
    // target opened.
    script << "#!/bin/sh\nprintf '%s\\n' \"$*\" >> '" << log.string() << "'\n";
  }
  ::chmod((temp / "bin" / "xdg-open").c_str(), 0755);
  return log;
}

TEST(PluginsInWindow, MainWindowPluginsWorkInsideTheirScopesOnly) {
  TempDir temp;
  const auto data = temp / "data";
  std::filesystem::create_directories(data / "attachments");
  // The same file name stands inside and outside attachments, so only the folder can decide which
  // of the two open_path steps is refused.
  std::ofstream(data / "attachments" / "doc.pdf") << "%PDF";
  std::ofstream(data / "doc.pdf") << "%PDF";
  std::ofstream(temp / "outside.txt") << "secret";
  const auto opened_log = install_stand_in_opener(temp);
  ScopedEnvironment path("PATH", (temp / "bin").string() + ":/usr/bin:/bin");
  const std::string d = data.string();
  const std::string t = temp.path().string();

  auto host = shell::WebviewHost::create(plugins_page_config("main"));
  ASSERT_TRUE(host.has_value()) << host.error().message;
  shell::WebviewHost& window_host = **host;
  window_host.set_data_folder(data);
  // The clipboard steps rely on this text: the first reads it back, and the next expects no image
  // because only text was put there. The -1 tells GTK to measure the string itself.
  gtk_clipboard_set_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), "klip ø", -1);

  const json null_ok = {{"ok", nullptr}};
  // Outcomes are compared as whole JSON values, so an error text has to match word for word, paths
  // included.
  auto err = [](const std::string& text) { return json{{"err", text}}; };
  // The order matters. The folder is made before the note is written, the note is read back and
  // later picked in the open chooser, and the clipboard goes from text to image. The links come
  // last because their clicks go on after the outcome is reported. A step with std::nullopt is not
  // compared by expect_outcomes; the image and the links are checked separately at the end.
  std::vector<Step> steps = {
      {"make a folder", "plugin:fs|mkdir", {{"path", d + "/notes"}}, null_ok},
      {"write a note", "plugin:fs|write_text_file", {{"path", d + "/notes/a.txt"}, {"data", "hej"}}, null_ok},
      {"read it back", "plugin:fs|read_text_file", {{"path", d + "/notes/a.txt"}}, json{{"ok", "hej"}}},
      {"read a file outside",
       "plugin:fs|read_text_file",
       {{"path", t + "/outside.txt"}},
       err("forbidden path: " + t + "/outside.txt, it is outside the application data folder")},
      {"write a file outside",
       "plugin:fs|write_file",
       {{"path", t + "/x.bin"}, {"data", {1}}},
       err("forbidden path: " + t + "/x.bin, it is outside the application data folder")},
      {"the data folder by number", "plugin:path|resolve_directory", {{"directory", 14}}, json{{"ok", d}}},
      {"join",
       "plugin:path|join",
       {{"paths", {d, "attachments", "doc.pdf"}}},
       json{{"ok", d + "/attachments/doc.pdf"}}},
      {"read the clipboard's text", "plugin:clipboard|read_text", json::object(), json{{"ok", "klip ø"}}},
      {"no image on it yet", "plugin:clipboard|has_image", json::object(), json{{"ok", false}}},
      {"put an image on it", "plugin:clipboard|write_image_base64", {{"base64Image", kRedBluePng}}, null_ok},
      {"an image is on it", "plugin:clipboard|has_image", json::object(), json{{"ok", true}}},
      {"read the image", "plugin:clipboard|read_image_base64", json::object(), std::nullopt},
      {"an image that is no base64",
       "plugin:clipboard|write_image_base64",
       {{"base64Image", "abc"}},
       err("invalid args `base64Image` for command `write_image_base64`: not valid base64: its length is not a "
           "multiple of 4")},
      {"open a secure link", "plugin:opener|open_url", {{"url", "https://example.org/from-page"}}, null_ok},
      {"open a plain link",
       "plugin:opener|open_url",
       {{"url", "http://example.org/"}},
       err("refused to open http://example.org/: only links that match https://* are opened")},
      {"open an attached PDF", "plugin:opener|open_path", {{"path", d + "/attachments/doc.pdf"}}, null_ok},
      {"open a PDF outside attachments",
       "plugin:opener|open_path",
       {{"path", d + "/doc.pdf"}},
       err("refused to open " + d + "/doc.pdf: only files that match $APPDATA/attachments/*.pdf are opened")},
      {"show a message",
       "plugin:dialog|message",
       {{"message", "Gemt"}, {"title", "Kestri"}, {"kind", "info"}},
       null_ok},
      {"a message of an unknown kind",
       "plugin:dialog|message",
       {{"message", "x"}, {"kind", "fatal"}},
       err("invalid args `kind` for command `message`: unknown variant `fatal`, expected one of `info`, `warning`, "
           "`error`")},
      {"choose a file to save to",
       "plugin:dialog|save",
       {{"options", {{"defaultPath", d + "/export.txt"}}}},
       json{{"ok", d + "/export.txt"}}},
      {"choose a file to open",
       "plugin:dialog|open",
       {{"options", {{"defaultPath", d + "/notes/a.txt"}}}},
       json{{"ok", d + "/notes/a.txt"}}},
      {"cancel a chooser", "plugin:dialog|open", {{"options", {{"title", "Cancel me"}}}}, null_ok},
      {"listen to an event", "plugin:event|listen", {{"event", "x"}}, null_ok},
      {"maximize", "plugin:window|toggle_maximize", json::object(), null_ok},
      {"and back", "plugin:window|toggle_maximize", json::object(), null_ok},
      {"bring the window forward", "plugin:window|set_focus", json::object(), null_ok},
      {"show the window", "plugin:window|show", json::object(), null_ok},
      {"a position without y", "plugin:window|set_position", {{"x", 10}}, err("invalid `y`: missing field `y`")},
      {"links",
       "links",
       {{{"href", "https://example.org/plain"}},
        {{"href", "http://example.org/plain-blank"}, {"target", "_blank"}},
        {{"href", "mailto:someone@example.org"}, {"target", "_blank"}},
        {{"href", "https://example.org/blank"}, {"target", "_blank"}},
        {{"href", "https://example.org/ctrl"}},
        {{"href", "https://example.org/shift"}}},
       std::nullopt},
  };
  // The pointer clicks each link in turn; the last two with a key held.
  const std::vector<std::string> modifiers = {"", "", "", "", "ctrl", "shift"};
  // Started from on_outcome but declared out here, so that the test can join it after the loop has
  // ended.
  std::thread clicker;

  PagePlan plan(window_host, steps);
  LoopTimers timers;
  DialogUser user{.open_choice = d + "/notes/a.txt", .messages = {}, .titles = {}};
  // The interval also sets the chooser's patience: answer_chooser gives up waiting for its
  // selection at the 50th tick, about five seconds at 100 ms, and accepts what is there.
  timers.every(100, [&user] { return user.tick(); });
  plan.on_outcome = [&](std::size_t index, const json& outcome) {
    // If the links step fails, no click is made, the opener's log stays short of the expected
    // count, and the time limit ends the run.
    if (plan.steps()[index].cmd != "links" || !outcome.contains("ok")) return;
    GList* toplevels = gtk_window_list_toplevels();
    GtkWidget* view = nullptr;
    for (GList* item = toplevels; item != nullptr; item = item->next) {
      // Dialogs are toplevels too, so they are left out; what remains is the visible window whose
      // child is the web view.
      if (GTK_IS_WINDOW(item->data) && gtk_widget_get_visible(GTK_WIDGET(item->data)) && !GTK_IS_DIALOG(item->data)) {
        view = gtk_bin_get_child(GTK_BIN(item->data));
      }
    }
    // Only the list belongs to the caller, not the widgets in it, so the widgets are not released.
    g_list_free(toplevels);
    ASSERT_NE(view, nullptr);
    int x = 0, y = 0;
    // The page reports link centres relative to itself, while xdotool takes screen positions. With
    // the view's origin at (40, 60), a centre of (100, 20) becomes (140, 80).
    gdk_window_get_origin(gtk_widget_get_window(view), &x, &y);
    std::vector<std::pair<int, int>> points;
    for (const json& centre : outcome["ok"])
      points.emplace_back(x + centre["x"].get<int>(), y + centre["y"].get<int>());
    // run_program and the pauses would block the main loop, which has to deliver these very clicks
    // to the page, so they run on a thread. It takes copies because points is gone once on_outcome
    // returns. Points and modifiers are paired by index, so both lists need the order of the links
    // step.
    clicker = std::thread([points, modifiers] {
      for (std::size_t index = 0; index < points.size(); ++index) {
        // With --sync, xdotool waits for the pointer to arrive before it goes on to the click. For
        // the fifth link the whole call is mousemove, keydown ctrl, click 1, keyup ctrl, so the
        // key is released before the next link.
        std::vector<std::string> argv = {"/usr/bin/xdotool", "mousemove", "--sync", std::to_string(points[index].first),
                                         std::to_string(points[index].second)};
        if (!modifiers[index].empty()) argv.insert(argv.end(), {"keydown", modifiers[index]});
        argv.insert(argv.end(), {"click", "1"});
        if (!modifiers[index].empty()) argv.insert(argv.end(), {"keyup", modifiers[index]});
        testing::run_program(argv, "");
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
      }
    });
  };
  // Done when every expected target has reached the opener, and a little later, so that a target that
  // should not have been opened would have been seen too.
  const std::vector<std::string> expected_opened = {d + "/attachments/doc.pdf", "https://example.org/blank",
                                                    "https://example.org/ctrl", "https://example.org/from-page",
                                                    "https://example.org/shift"};
  // Replaces the default, which quits at once. The page asks for its next step as soon as the
  // links outcome is in, while the clicks are still under way.
  plan.on_done = [&] {
    timers.every(100, [&] {
      // Only the number of lines is checked here; a wrong target counts as well and is caught by
      // the comparison at the end. If too few arrive, this keeps polling until the time limit.
      if (lines_of(read_all(opened_log)).size() < expected_opened.size()) return true;
      // The outer timer returns false after adding this one; otherwise it would add another every
      // 100 ms.
      timers.every(700, [&] {
        window_host.quit();
        return false;
      });
      return false;
    });
  };
  bool timed_out = false;
  timers.quit_after(window_host, 120, &timed_out);
  const host::CommandRouter route = plan.router();
  const auto ran = window_host.run(route, [] { return Result<void>(); });
  // Joined before the next ASSERT, which may return from the test: destroying a thread that is
  // still joinable terminates the program.
  if (clicker.joinable()) clicker.join();
  ASSERT_TRUE(ran.has_value()) << ran.error().message;
  EXPECT_FALSE(timed_out);

  // An ASSERT inside expect_outcomes leaves only that function, so this test goes on after a short
  // run. That is why the number of outcomes is checked again before one is picked by index.
  plan.expect_outcomes();
  // An error answer alone does not prove that nothing was touched, so the disk is checked too.
  EXPECT_EQ(read_all(temp / "outside.txt"), "secret");
  EXPECT_FALSE(std::filesystem::exists(temp / "x.bin"));
  // Exactly one message dialog was seen, so the step with the unknown kind opened none.
  EXPECT_EQ(user.messages, (std::vector<std::string>{"Gemt"}));
  EXPECT_EQ(user.titles, (std::vector<std::string>{"Kestri"}));

  // The image read back is the image put on the clipboard, as PNG.
  ASSERT_GT(plan.outcomes().size(), 11u);
  // Index 11 is the twelfth step, "read the image". A step added or removed before it moves this
  // number.
  const json& image = plan.outcomes()[11];
  ASSERT_TRUE(image.contains("ok")) << image;
  const auto png = plugins::decode_base64_text(image["ok"].get<std::string>());
  ASSERT_TRUE(png.has_value()) << png.error().message;
  // A PNG file starts with one non-text byte followed by the letters PNG.
  EXPECT_EQ(png->substr(1, 3), "PNG");
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
  ASSERT_TRUE(gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(png->data()), png->size(), nullptr));
  // Closing tells the loader that the data is complete, and it fails on a truncated image. The
  // pixbuf fetched next belongs to the loader, so only the loader is released, after the last
  // pixel is read.
  ASSERT_TRUE(gdk_pixbuf_loader_close(loader, nullptr));
  GdkPixbuf* pixels = gdk_pixbuf_loader_get_pixbuf(loader);
  ASSERT_EQ(gdk_pixbuf_get_width(pixels), 2);
  ASSERT_EQ(gdk_pixbuf_get_height(pixels), 1);
  const guchar* row = gdk_pixbuf_read_pixels(pixels);
  const int channels = gdk_pixbuf_get_n_channels(pixels);
  EXPECT_EQ(std::vector<int>(row, row + 3), (std::vector<int>{255, 0, 0}));
  // The second pixel starts after all channels of the first: at byte 3 for RGB, at byte 4 if the
  // decoder added alpha. Only the three colours are compared.
  EXPECT_EQ(std::vector<int>(row + channels, row + channels + 3), (std::vector<int>{0, 0, 255}));
  g_object_unref(loader);

  // Only secure web links and the attached PDF reach the opener: the link without a target and
  // without a key stays with the web view, the plain web and mail links are refused.
  std::vector<std::string> opened = lines_of(read_all(opened_log));
  // Each opener call is a process of its own, so the order of lines is not fixed. The expected
  // list is written in sorted order, with the path first because '/' sorts before 'h'.
  std::sort(opened.begin(), opened.end());
  EXPECT_EQ(opened, expected_opened);
}

TEST(PluginsInWindow, DetachedWindowsMayOnlyListenAndClose) {
  auto host = shell::WebviewHost::create(plugins_page_config("detached-n1"));
  ASSERT_TRUE(host.has_value()) << host.error().message;
  shell::WebviewHost& window_host = **host;
  TempDir temp;
  window_host.set_data_folder(temp.path());

  std::vector<Step> steps;
  const auto capabilities = page_capabilities();
  for (const std::string_view granted : capabilities.front().commands) {
    // Listen, unlisten and close get steps of their own below, so they must not be expected to
    // fail here.
    if (granted == "event|listen" || granted == "event|unlisten" || granted == "window|close" ||
        granted == "window|destroy") {
      continue;
    }
    const std::string cmd = "plugin:" + std::string(granted);
    // Every command gets the same path argument, whether it fits or not: the expected answer is
    // the refusal for this window, not a complaint about arguments.
    steps.push_back({cmd,
                     cmd,
                     {{"path", (temp / "a.txt").string()}},
                     json{{"err", cmd + " not allowed on window \"detached-n1\""}}});
  }
  // Pins the size of the granted list, so that an empty or shortened one cannot pass unnoticed.
  // Granting or removing a command means changing this number.
  ASSERT_EQ(steps.size(), 54u);
  steps.push_back({"listen", "plugin:event|listen", {{"event", "x"}}, json{{"ok", nullptr}}});
  steps.push_back({"unlisten", "plugin:event|unlisten", {{"event", "x"}, {"id", 1}}, json{{"ok", nullptr}}});
  // Has to be last, since no page is left to ask for another step. The run therefore ends through
  // the window closing, not through on_done.
  steps.push_back({"close", "plugin:window|close", json::object(), std::nullopt});

  PagePlan plan(window_host, steps);
  LoopTimers timers;
  bool timed_out = false;
  timers.quit_after(window_host, 90, &timed_out);
  const host::CommandRouter route = plan.router();
  const auto ran = window_host.run(route, [] { return Result<void>(); });
  ASSERT_TRUE(ran.has_value()) << ran.error().message;
  EXPECT_FALSE(timed_out) << "closing did not end the window";
  // The close step has no outcome: the window it would report from is gone.
  ASSERT_EQ(plan.outcomes().size(), steps.size() - 1);
  // expect_outcomes wants an outcome for every step, so the comparison is made here without the
  // last one. All the steps visited have an expected value, which makes the dereference valid.
  for (std::size_t index = 0; index + 1 < steps.size(); ++index) {
    SCOPED_TRACE(steps[index].name);
    EXPECT_EQ(plan.outcomes()[index], *steps[index].expected);
  }
  // The refused commands were all given this path, so a write that slipped through would have left
  // the file.
  EXPECT_FALSE(std::filesystem::exists(temp / "a.txt"));
}

// Run as a child by the test below, with CAIRN_RESTART_PROBE naming a log: the first run asks its page to
// restart the process, the restarted run only notes that it came up.
TEST(PluginsRestartProbe, Probe) {
  const char* log_path = std::getenv("CAIRN_RESTART_PROBE");
  if (log_path == nullptr) GTEST_SKIP() << "run by PluginsInWindow.RestartStartsTheProgramAgainWithItsArguments";
  std::string cmdline = read_all("/proc/self/cmdline");
  // The kernel ends each argument with a NUL, the last one too, so the logged line ends in a
  // space.
  std::replace(cmdline.begin(), cmdline.end(), '\0', ' ');
  // Read before this run adds its own line; the other way round, the first run would take itself
  // for the restarted one.
  const bool restarted = !read_all(log_path).empty();
  std::ofstream(log_path, std::ios::app) << cmdline << "\n";
  // Without this return, the restarted run would ask for a restart again, without end.
  if (restarted) return;
  auto host = shell::WebviewHost::create(plugins_page_config("main"));
  ASSERT_TRUE(host.has_value()) << host.error().message;
  PagePlan plan(**host, {{"restart", "plugin:process|restart", json::object(), std::nullopt}});
  LoopTimers timers;
  bool timed_out = false;
  timers.quit_after(**host, 60, &timed_out);
  const host::CommandRouter route = plan.router();
  (void)(*host)->run(route, [] { return Result<void>(); });
  // Reached only when run returns, which means that the restart did not happen or the time limit
  // passed.
  FAIL() << "the process was not restarted: " << (plan.outcomes().empty() ? "no answer" : plan.outcomes()[0].dump());
}

TEST(PluginsInWindow, RestartStartsTheProgramAgainWithItsArguments) {
  TempDir temp;
  const auto log = temp / "restart.log";
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  // The filter selects the probe alone, so the child does not run this test and start children of
  // its own.
  const auto run = testing::run_program({self, "--gtest_filter=PluginsRestartProbe.Probe"}, "",
                                        {{"CAIRN_RESTART_PROBE", log.string()}});
  EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
  const auto started = lines_of(read_all(log));
  const std::string expected = self + " --gtest_filter=PluginsRestartProbe.Probe ";
  // One line from the first run and one from the restarted run, with the same arguments. A single
  // line would mean no restart, a third one restart too many.
  EXPECT_EQ(started, (std::vector<std::string>{expected, expected}));
}

}  // namespace
}  // namespace cairn::app
