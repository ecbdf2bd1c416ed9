/*
 * Supplies the script that gives the page its window.cairn object, and translates messages between
 * that script and the host. The page numbers each request, keeps its promise under that number and
 * posts JSON text, which is checked and split into fields here. The answer is a line of script
 * carrying the same id, which settles the promise; events travel as a similar call that runs the
 * page's listeners. A listener is registered only after the host has answered its listen request,
 * so events emitted earlier do not reach it.
 */
#include "shell/page_bridge.h"

#include <utility>

#include "base/json_parse.h"

namespace cairn::shell {
namespace {

// Requests go out as JSON text over the script message channel; answers come back by a call to a
// frozen object that only this script holds a name for.
constexpr std::string_view kScript = R"JS((() => {
  if (window.cairn) return;
  const channel = window.webkit.messageHandlers.cairn;
  const pending = new Map();
  const listeners = new Map();
  let nextRequest = 1;
  let nextListener = 1;

  function invoke(cmd, args = {}) {
    return new Promise((resolve, reject) => {
      const id = nextRequest++;
      pending.set(id, { resolve, reject });
      channel.postMessage(JSON.stringify({ id, cmd, args }));
    });
  }

  function unlisten(event, id) {
    const forEvent = listeners.get(event);
    if (forEvent) forEvent.delete(id);
    return invoke("plugin:event|unlisten", { event, id });
  }

  async function listen(event, callback) {
    await invoke("plugin:event|listen", { event });
    const id = nextListener++;
    if (!listeners.has(event)) listeners.set(event, new Map());
    listeners.get(event).set(id, callback);
    return () => unlisten(event, id);
  }

  const bridge = Object.freeze({
    answer(id, ok, value) {
      const request = pending.get(id);
      if (!request) return;
      pending.delete(id);
      if (ok) request.resolve(value); else request.reject(value);
    },
    emit(event, payload) {
      const forEvent = listeners.get(event);
      if (!forEvent) return;
      for (const callback of [...forEvent.values()]) {
        try { callback({ event, payload }); } catch (error) { console.error(error); }
      }
    },
  });
  Object.defineProperty(window, "__cairnBridge", { value: bridge });
  Object.defineProperty(window, "cairn", { value: Object.freeze({ invoke, listen, unlisten }) });
})();
)JS";

// A template because it serves both json and ordered_json. The indent of -1 keeps the text on one
// line.
template <class Json>
std::string js_literal(const Json& value) {
  // JSON text is a JavaScript expression; texts that are not valid UTF-8 are mended, not refused.
  return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

}  // namespace

std::string_view page_bridge_script() { return kScript; }

Result<BridgeMessage> parse_bridge_message(std::string_view text) {
  auto value = parse_json(text);
  if (!value.has_value()) return unparsed_json_error("request is not a JSON object", value.error());
  if (!value->is_object()) return Error{"request is not a JSON object"};
  json message = std::move(value).value();
  const auto id = message.find("id");
  // Accepts 7 but refuses -1, 7.5 and "7", since the id must fit an unsigned 64-bit integer.
  if (id == message.end() || !id->is_number_unsigned()) return Error{"request has no numeric `id`"};
  const auto cmd = message.find("cmd");
  if (cmd == message.end() || !cmd->is_string()) return Error{"request has no string `cmd`"};
  BridgeMessage parsed{.id = id->get<std::uint64_t>(), .cmd = cmd->get<std::string>()};
  // Missing or null args are not an error; parsed.args then keeps its default.
  if (const auto args = message.find("args"); args != message.end() && !args->is_null()) {
    if (!args->is_object()) return Error{"request `args` is not a JSON object"};
    parsed.args = std::move(*args);
  }
  return parsed;
}

// Splits at the first bar, so "plugin:event|listen" gives "event" and "listen", and a later bar
// stays in the second part. Without the prefix or a bar the result is empty; empty parts are not
// refused.
std::optional<PluginCommand> parse_plugin_command(std::string_view cmd) {
  constexpr std::string_view kPrefix = "plugin:";
  if (!cmd.starts_with(kPrefix)) return std::nullopt;
  const std::string_view rest = cmd.substr(kPrefix.size());
  const auto bar = rest.find('|');
  if (bar == std::string_view::npos) return std::nullopt;
  return PluginCommand{rest.substr(0, bar), rest.substr(bar + 1)};
}

std::string answer_script(std::uint64_t id, const host::CommandReply& reply) {
  // A successful value goes into the script unchanged, so it must already be JSON text. An error
  // message is raw text and has to be quoted first: id 7 failing with "no" ends in
  // answer(7,false,"no");
  const std::string value = reply.has_value() ? reply.value() : js_literal(json(reply.error().message));
  return "window.__cairnBridge.answer(" + std::to_string(id) + "," + (reply.has_value() ? "true" : "false") + "," +
         value + ");";
}

std::string event_script(std::string_view event, const ordered_json& payload) {
  // The event name is quoted and escaped like the payload, so quotes in it cannot end the string
  // early.
  return "window.__cairnBridge.emit(" + js_literal(json(event)) + "," + js_literal(payload) + ");";
}

}  // namespace cairn::shell
