#pragma once

// The bridge between the page and the native side, without GTK: the script injected
// into every page, the form of a request the page posts, and the scripts that carry answers and events
// back. The page sees `window.cairn.invoke(cmd, args) -> Promise`, `window.cairn.listen(event, cb) ->
// Promise<unlisten>` and `window.cairn.unlisten(event, id)`.

#include <cstdint>
#include <string>
#include <string_view>

#include "base/json_read.h"
#include "base/result.h"
#include "host/command_request.h"

namespace cairn::shell {

// Name of the script message channel the page posts requests to.
inline constexpr std::string_view kBridgeChannel = "cairn";

// Injected at document start into the top frame of every page of the window.
std::string_view page_bridge_script();

struct BridgeMessage {
  std::uint64_t id = 0;
  std::string cmd;
  json args = json::object();
};

// A request the page posted: {"id":<n>,"cmd":"<name>","args":{...}}.
Result<BridgeMessage> parse_bridge_message(std::string_view text);

// A plugin command is named "plugin:<plugin>|<command>".
struct PluginCommand {
  std::string_view plugin;
  std::string_view command;
};
std::optional<PluginCommand> parse_plugin_command(std::string_view cmd);

// Scripts to run in the page: settle request `id`, and deliver an event to its listeners.
std::string answer_script(std::uint64_t id, const host::CommandReply& reply);
std::string event_script(std::string_view event, const ordered_json& payload);

}  // namespace cairn::shell
