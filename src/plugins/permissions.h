#pragma once

// What the page may ask of the plugins. A capability grants plugin commands to the windows whose label
// matches its pattern ("main", or "detached-*" for any label with that prefix); a plugin command that
// no capability of the calling window grants is refused. The page's own named commands are not
// restricted by capabilities. Scopes narrow what a granted command may touch.

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace cairn::plugins {

struct Capability {
  std::string_view window_pattern;
  std::vector<std::string_view> commands;  // "plugin|command", e.g. "event|listen"
};

// Exact label, or a pattern ending in "*" that matches every label with the part before it as prefix.
bool window_matches(std::string_view pattern, std::string_view label);

bool is_permitted(std::span<const Capability> capabilities, std::string_view window_label, std::string_view plugin,
                  std::string_view command);

// A scope pattern, after "$APPDATA" has been replaced by the data folder: "**" matches any run of
// characters, "*" any run within one path component for paths and any run at all for web addresses,
// everything else itself. Paths must be normalised by the caller first ("a/../b" is not "b").
enum class ScopeKind { kPath, kAddress };
bool scope_matches(ScopeKind kind, std::string_view pattern, std::string_view value);

// Replaces a leading "$APPDATA" in each pattern with the data folder.
std::vector<std::string> expand_scope(std::span<const std::string_view> patterns, std::string_view data_folder);

}  // namespace cairn::plugins
