#pragma once

// Drives the windows test page (tests/gui/page/windows.html) in every window that shows it: each
// window's page asks for its next step, and the test hands steps to a window by its name as the test
// goes on. A window that asks while it has nothing queued waits until a step is handed to it. Outcomes
// and the events the pages were told to listen to come back through callbacks. Main thread.

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "app/engine_folders.h"
#include "app/page_config.h"
#include "cairn_gui_page_assets.h"
#include "shell/webview_host.h"

namespace cairn::app {

// Window "main" showing the windows page, with the application's capabilities and scopes.
inline shell::WebviewConfig windows_page_config() {
  const PageScopes& scopes = page_scopes();
  return shell::WebviewConfig{
      .windows = {main_window_config()},
      .assets = &gui_page_assets(),
      .dev_server_url = "cairn://localhost/windows.html",
      .content_security_policy = content_security_policy({}),
      .capabilities = page_capabilities(),
      .plugin_scopes = {scopes.file_system, scopes.open_url, scopes.open_path},
      .engine_folders = prepare_engine_folders(),
  };
}

// A step for the page: a command with its arguments.
inline json command_step(std::string cmd, json args = json::object()) {
  return json{{"cmd", std::move(cmd)}, {"args", std::move(args)}};
}

// A step for the page: listen to `event` and pass each one on.
inline json listen_step(std::string event) { return json{{"listen", std::move(event)}}; }

class WindowSteps {
 public:
  std::function<void(const std::string& window, std::size_t index, const json& outcome)> on_outcome =
      [](const std::string&, std::size_t, const json&) {};
  std::function<void(const std::string& window, const std::string& event, const json& payload)> on_event =
      [](const std::string&, const std::string&, const json&) {};

  // Queues `step` for `window`; null ends that window's page.
  void hand(const std::string& window, json step) {
    if (auto waiting = waiting_.find(window); waiting != waiting_.end()) {
      auto respond = std::move(waiting->second);
      waiting_.erase(waiting);
      respond(step.dump());
      return;
    }
    queued_[window].push_back(std::move(step));
  }

  const std::vector<json>& outcomes(const std::string& window) { return outcomes_[window]; }

  // Serves the page's test commands and passes every other request to `next`.
  host::CommandRouter router(host::CommandRouter next) {
    return [this, next = std::move(next)](host::CommandRequest& request) {
      const std::string window = request.args.value("window", "");
      if (request.name == "test_next") {
        auto& queue = queued_[window];
        if (queue.empty()) {
          waiting_[window] = request.respond;
          return true;
        }
        const json step = std::move(queue.front());
        queue.pop_front();
        request.respond(step.dump());
        return true;
      }
      if (request.name == "test_result") {
        auto& outcomes = outcomes_[window];
        outcomes.push_back(request.args.value("outcome", json()));
        request.respond(std::string("null"));
        on_outcome(window, outcomes.size() - 1, outcomes.back());
        return true;
      }
      if (request.name == "test_event") {
        request.respond(std::string("null"));
        on_event(window, request.args.value("event", ""), request.args.value("payload", json()));
        return true;
      }
      return next(request);
    };
  }

 private:
  std::map<std::string, std::deque<json>> queued_;
  std::map<std::string, std::function<void(host::CommandReply)>> waiting_;
  std::map<std::string, std::vector<json>> outcomes_;
};

}  // namespace cairn::app
