#pragma once

// Drives the plugins test page (tests/gui/page/plugins.html) from a test: the page asks for one step at
// a time, runs it and reports its outcome. Also the timers, dialog answers and environment changes
// such a test needs. Main thread.

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "app/engine_folders.h"
#include "app/page_config.h"
#include "cairn_gui_page_assets.h"
#include "shell/webview_host.h"
#include "support/scoped_environment.h"

namespace cairn::app {

struct Step {
  std::string name;
  std::string cmd;  // "plugin:<plugin>|<command>", or "links"
  json args = json::object();
  std::optional<json> expected = std::nullopt;  // the page's outcome, {"ok":...} or {"err":...}
};

inline shell::WebviewConfig plugins_page_config(std::string label) {
  shell::WindowConfig window = main_window_config();
  window.label = std::move(label);
  const PageScopes& scopes = page_scopes();
  return shell::WebviewConfig{
      .windows = {window},
      .assets = &gui_page_assets(),
      .dev_server_url = "cairn://localhost/plugins.html",
      .content_security_policy = content_security_policy({}),
      .capabilities = page_capabilities(),
      .plugin_scopes = {scopes.file_system, scopes.open_url, scopes.open_path},
      .engine_folders = prepare_engine_folders(),
  };
}

inline std::string read_all(const std::filesystem::path& path) {
  std::ifstream file(path);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

inline std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream stream(text);
  for (std::string line; std::getline(stream, line);) lines.push_back(line);
  return lines;
}

// Runs a host whose page takes its steps from `steps`; `on_outcome` sees each outcome on the main loop.
class PagePlan {
 public:
  PagePlan(shell::WebviewHost& host, std::vector<Step> steps) : host_(host), steps_(std::move(steps)) {}

  std::function<void(std::size_t index, const json& outcome)> on_outcome = [](std::size_t, const json&) {};
  std::function<void()> on_done = [this] { host_.quit(); };

  host::CommandRouter router() {
    return [this](host::CommandRequest& request) {
      if (request.name == "test_next") {
        if (next_ == steps_.size()) {
          request.respond(std::string("null"));
          on_done();
          return true;
        }
        const Step& step = steps_[next_];
        json handed = step.cmd == "links" ? json{{"links", step.args}} : json{{"cmd", step.cmd}, {"args", step.args}};
        request.respond(handed.dump());
        return true;
      }
      if (request.name == "test_result") {
        outcomes_.push_back(request.args.value("outcome", json()));
        request.respond(std::string("null"));
        on_outcome(next_, outcomes_.back());
        ++next_;
        return true;
      }
      return false;
    };
  }

  const std::vector<json>& outcomes() const { return outcomes_; }
  const std::vector<Step>& steps() const { return steps_; }

  void expect_outcomes() const {
    ASSERT_EQ(outcomes_.size(), steps_.size()) << "the page did not finish its steps";
    for (std::size_t index = 0; index < steps_.size(); ++index) {
      SCOPED_TRACE(steps_[index].name);
      if (steps_[index].expected.has_value()) {
        EXPECT_EQ(outcomes_[index], *steps_[index].expected);
      }
    }
  }

 private:
  shell::WebviewHost& host_;
  std::vector<Step> steps_;
  std::vector<json> outcomes_;
  std::size_t next_ = 0;
};

// Main-loop timers of one test: each calls its function every `interval_ms` until it returns false,
// and whatever is left goes with the test, so that no timer outlives what it points at.
class LoopTimers {
 public:
  LoopTimers() = default;
  LoopTimers(const LoopTimers&) = delete;
  LoopTimers& operator=(const LoopTimers&) = delete;
  ~LoopTimers() {
    for (const guint id : ids_) {
      if (GSource* source = g_main_context_find_source_by_id(nullptr, id)) g_source_destroy(source);
    }
  }

  void every(guint interval_ms, std::function<bool()> tick) {
    ids_.push_back(g_timeout_add_full(
        G_PRIORITY_DEFAULT, interval_ms,
        [](gpointer data) -> gboolean { return (*static_cast<std::function<bool()>*>(data))() ? TRUE : FALSE; },
        new std::function<bool()>(std::move(tick)),
        [](gpointer data) { delete static_cast<std::function<bool()>*>(data); }));
  }

  // Ends the loop after `seconds` unless the test ended it before.
  void quit_after(shell::WebviewHost& host, guint seconds, bool* timed_out) {
    every(seconds * 1000, [&host, timed_out] {
      *timed_out = true;
      host.quit();
      return false;
    });
  }

 private:
  std::vector<guint> ids_;
};

// Answers the dialogs the page opens, the way a user would: a message is acknowledged, a save chooser
// takes the name it offers, an open chooser takes `open_choice` once it shows it selected, and a
// chooser titled "Cancel me" is cancelled.
struct DialogUser {
  std::string open_choice;
  std::vector<std::string> messages;  // primary text of each message dialog seen
  std::vector<std::string> titles;

  bool tick() {
    DialogUser* user = this;
    // Answering one dialog may destroy other windows of the list; the references keep them valid.
    GList* toplevels = gtk_window_list_toplevels();
    for (GList* item = toplevels; item != nullptr; item = item->next) g_object_ref(item->data);
    for (GList* item = toplevels; item != nullptr; item = item->next) {
      GtkWidget* widget = GTK_WIDGET(item->data);
      if (!gtk_widget_get_visible(widget) || g_object_get_data(G_OBJECT(widget), "answered") != nullptr) continue;
      if (GTK_IS_MESSAGE_DIALOG(widget)) {
        gchar* text = nullptr;
        g_object_get(widget, "text", &text, nullptr);
        user->messages.emplace_back(text != nullptr ? text : "");
        g_free(text);
        user->titles.emplace_back(gtk_window_get_title(GTK_WINDOW(widget)));
        g_object_set_data(G_OBJECT(widget), "answered", widget);
        gtk_dialog_response(GTK_DIALOG(widget), GTK_RESPONSE_OK);
      } else if (GTK_IS_FILE_CHOOSER_DIALOG(widget)) {
        user->answer_chooser(widget);
      }
    }
    g_list_free_full(toplevels, g_object_unref);
    return true;
  }

  void answer_chooser(GtkWidget* widget) {
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(widget);
    const std::string title = gtk_window_get_title(GTK_WINDOW(widget));
    auto* ticks = static_cast<int*>(g_object_get_data(G_OBJECT(widget), "ticks"));
    if (ticks == nullptr) {
      ticks = new int(0);
      g_object_set_data_full(G_OBJECT(widget), "ticks", ticks, [](gpointer data) { delete static_cast<int*>(data); });
      if (gtk_file_chooser_get_action(chooser) == GTK_FILE_CHOOSER_ACTION_OPEN && !open_choice.empty()) {
        gtk_file_chooser_select_filename(chooser, open_choice.c_str());
      }
    }
    ++*ticks;
    int response = GTK_RESPONSE_ACCEPT;
    if (title == "Cancel me") {
      response = GTK_RESPONSE_CANCEL;
    } else {
      gchar* chosen = gtk_file_chooser_get_filename(chooser);
      const bool ready = chosen != nullptr && (gtk_file_chooser_get_action(chooser) != GTK_FILE_CHOOSER_ACTION_OPEN ||
                                               chosen == open_choice);
      g_free(chosen);
      if (!ready && *ticks < 50) return;  // the folder is still being read
    }
    g_object_set_data(G_OBJECT(widget), "answered", widget);
    gtk_dialog_response(GTK_DIALOG(widget), response);
  }
};

using testing::ScopedEnvironment;

}  // namespace cairn::app
