#pragma once

// Drives a command router the way a host does and waits for the answer.

#include <chrono>
#include <future>
#include <optional>
#include <string>

#include "host/command_request.h"

namespace cairn::testing {

// The answer, or nothing when the router did not handle the name.
template <class Router>
std::optional<host::CommandReply> dispatch_and_wait(const Router& route, std::string name, json args) {
  auto answered = std::make_shared<std::promise<host::CommandReply>>();
  auto reply = answered->get_future();
  host::CommandRequest request{
      .name = std::move(name),
      .args = std::move(args),
      .respond = [answered](host::CommandReply answer) { answered->set_value(std::move(answer)); },
  };
  if (!route(request)) return std::nullopt;
  return reply.get();
}

}  // namespace cairn::testing
