#pragma once

// Calls a plugin the way the window host does and waits for its answer, running the main loop
// meanwhile (file monitors and child watches report there).

#include <glib.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <optional>
#include <string>

#include "plugins/plugin_call.h"

namespace cairn::plugins {

// The scopes the application grants its main window.
inline PluginScopes granted_scopes() {
  return PluginScopes{.file_system = {"$APPDATA", "$APPDATA/**"},
                      .open_url = {"https://*"},
                      .open_path = {"$APPDATA/attachments/*.pdf"}};
}

struct PluginAnswer {
  bool served = false;
  Result<ordered_json> result = Error{"no answer"};
};

inline PluginAnswer call_plugin(const PluginServer& server, std::string command, json args,
                                const std::filesystem::path& data_folder, host::EventSink events = {}) {
  auto answer = std::make_shared<std::promise<Result<ordered_json>>>();
  auto answered = answer->get_future();
  PluginCall call{.command = std::move(command),
                  .args = std::move(args),
                  .window = nullptr,
                  .data_folder = data_folder,
                  .scopes = granted_scopes(),
                  .events = events ? std::move(events) : [](std::string_view, const ordered_json&) {},
                  .respond = [answer](Result<ordered_json> result) { answer->set_value(std::move(result)); }};
  if (!server(call)) return PluginAnswer{};
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (answered.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready) {
    if (std::chrono::steady_clock::now() > deadline) return PluginAnswer{true, Error{"timed out"}};
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
  }
  return PluginAnswer{true, answered.get()};
}

// The answer as JSON text, or "error: <text>", so that a table can hold either.
inline std::string answer_text(const PluginAnswer& answer) {
  if (!answer.served) return "not served";
  if (!answer.result.has_value()) return "error: " + answer.result.error().message;
  return answer.result->dump();
}

}  // namespace cairn::plugins
