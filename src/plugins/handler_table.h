#pragma once

// A plugin's commands by name, each with the handler that serves it: the one way a plugin finds what
// to run for the command the page sent. A name the table lacks is a command the plugin does not have,
// which the plugin leaves unserved for the host to answer (see PluginServer). What a handler takes and
// gives is the plugin's own. Built once and only read after, so any thread may look up.

#include <functional>
#include <initializer_list>
#include <map>
#include <string_view>
#include <utility>

namespace cairn::plugins {

template <class Handler>
class HandlerTable {
 public:
  // The names are views: the table keeps no copy, so they are literals that outlive it.
  HandlerTable(std::initializer_list<std::pair<const std::string_view, Handler>> rows) : handlers_(rows) {}

  // The handler of the command `name`, or null when the plugin has no such command.
  const Handler* find(std::string_view name) const {
    const auto found = handlers_.find(name);
    return found == handlers_.end() ? nullptr : &found->second;
  }

 private:
  std::map<std::string_view, Handler, std::less<>> handlers_;
};

}  // namespace cairn::plugins
