#pragma once

// One plugin command of the page as the host hands it to the plugin that serves it, and the form of a
// plugin in the host's table. The host has already checked the command against the asking window's
// capabilities; each plugin checks its own scopes and arguments. Plugins are called on the main
// thread; a plugin may answer at once or later, from any thread.

#include <gtk/gtk.h>

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json_read.h"
#include "base/result.h"
#include "host/app_handle.h"

namespace cairn::plugins {

// Where granted plugin commands may reach, as patterns that may begin with "$APPDATA" (see
// scope_matches). An empty list reaches nothing.
struct PluginScopes {
  std::vector<std::string_view> file_system;
  std::vector<std::string_view> open_url;
  std::vector<std::string_view> open_path;
};

struct PluginCall {
  std::string command;  // the part of "plugin:<plugin>|<command>" after the bar
  json args = json::object();
  // The asking window: valid while the plugin is called, on the main thread only; null without one.
  GtkWindow* window = nullptr;
  // "$APPDATA" of the scopes.
  Result<std::filesystem::path> data_folder = Error{"application data folder not resolved"};
  PluginScopes scopes = {};
  // Delivers an event to every window, from any thread.
  host::EventSink events = {};
  // Answers the page with the command's value or its failure text. Called exactly once, from any
  // thread, during the call or after it.
  std::function<void(Result<ordered_json>)> respond = {};
};

// Serves one call. Returns false, leaving the call unanswered, for a command the plugin does not have;
// the host then answers with its not-found text.
using PluginServer = std::function<bool(PluginCall& call)>;

}  // namespace cairn::plugins
