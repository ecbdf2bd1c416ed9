/*
 * Decides whether a window may issue a plugin command and whether a path or web address falls
 * within a granted pattern. is_permitted passes over capabilities whose window pattern misses the
 * label, then needs one exact grant among the rest. expand_scope has to run before scope_matches,
 * which would compare "$APPDATA" as plain characters.
 */
#include "plugins/permissions.h"

namespace cairn::plugins {

bool window_matches(std::string_view pattern, std::string_view label) {
  if (pattern.ends_with('*')) return label.starts_with(pattern.substr(0, pattern.size() - 1));
  return pattern == label;
}

bool is_permitted(std::span<const Capability> capabilities, std::string_view window_label, std::string_view plugin,
                  std::string_view command) {
  for (const Capability& capability : capabilities) {
    if (!window_matches(capability.window_pattern, window_label)) continue;
    for (const std::string_view granted : capability.commands) {
      const auto bar = granted.find('|');
      if (granted.substr(0, bar) == plugin && granted.substr(bar + 1) == command) return true;
    }
  }
  return false;
}

bool scope_matches(ScopeKind kind, std::string_view pattern, std::string_view value) {
  if (pattern.empty()) return value.empty();
  if (pattern.front() == '*') {
    const bool any_run = kind == ScopeKind::kAddress || pattern.starts_with("**");
    const std::string_view rest = pattern.substr(pattern.starts_with("**") ? 2 : 1);
    // Tries the star at each length from zero up to the whole value, so a star also matches empty
    // text.
    for (std::size_t skip = 0; skip <= value.size(); ++skip) {
      if (scope_matches(kind, rest, value.substr(skip))) return true;
      if (!any_run && skip < value.size() && value[skip] == '/') break;
    }
    return false;
  }
  return !value.empty() && pattern.front() == value.front() && scope_matches(kind, pattern.substr(1), value.substr(1));
}

std::vector<std::string> expand_scope(std::span<const std::string_view> patterns, std::string_view data_folder) {
  constexpr std::string_view kDataFolder = "$APPDATA";
  std::vector<std::string> expanded;
  for (const std::string_view pattern : patterns) {
    if (pattern.starts_with(kDataFolder)) {
      expanded.push_back(std::string(data_folder) + std::string(pattern.substr(kDataFolder.size())));
    } else {
      expanded.emplace_back(pattern);
    }
  }
  return expanded;
}

}  // namespace cairn::plugins
