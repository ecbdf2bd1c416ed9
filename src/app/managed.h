#pragma once

// How a command adapter reaches a managed state. The setup hook registers every state before the first
// command is served, so a missing one is a fault of start-up, answered with a text that names it.

#include <memory>
#include <string>
#include <string_view>

#include "base/result.h"
#include "host/app_handle.h"

namespace cairn::app {

template <class State>
Result<std::shared_ptr<State>> managed_state(const host::AppHandle& app, std::string_view command,
                                             std::string_view state_name) {
  auto state = app.states().get<State>();
  if (state == nullptr) {
    return Error{"state " + std::string(state_name) + " is not managed for command " + std::string(command)};
  }
  return state;
}

}  // namespace cairn::app
