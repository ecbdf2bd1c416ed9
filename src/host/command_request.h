#pragma once

// One request of the page for a named command, as a host hands it to the dispatcher.

#include <functional>
#include <string>

#include "base/json_read.h"
#include "base/result.h"

namespace cairn::host {

// The answer to a request: the JSON text of the value, or the rejection text.
using CommandReply = Result<std::string>;

struct CommandRequest {
  std::string name;
  json args = json::object();
  // Called exactly once, on any thread.
  std::function<void(CommandReply)> respond;
};

// Routes a request to its handler. Returns false, leaving the request untouched, for a name it does
// not handle; the host then answers with its own not-found text.
using CommandRouter = std::function<bool(CommandRequest& request)>;

// The host's answer for a command name that nothing handles.
std::string command_not_found_text(std::string_view name);

}  // namespace cairn::host
