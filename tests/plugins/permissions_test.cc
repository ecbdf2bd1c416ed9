/*
 * Pins down what the page's windows may do, using the application's real capabilities and scopes
 * instead of made-up ones. One half asks whether a window label may call a plugin command at all;
 * the other asks whether a path or link falls within a scope once its patterns are expanded for a
 * data folder. A change to the page configuration can therefore fail these tests without any
 * change to the matching code.
 */
#include "plugins/permissions.h"

#include <gtest/gtest.h>

#include "app/page_config.h"

namespace cairn::plugins {
namespace {

// Labels and commands must match exactly, including case and trailing characters: Main, mainx and
// "read_file " with a space are all refused. A detached window may listen and close but gets no
// file or clipboard access.
TEST(Permissions, WindowsGetWhatTheirCapabilityGrants) {
  const auto capabilities = app::page_capabilities();
  const struct {
    const char* label;
    const char* plugin;
    const char* command;
    bool permitted;
  } cases[] = {
      {"main", "event", "listen", true},
      {"main", "window", "start_dragging", true},
      {"main", "fs", "read_file", true},
      {"main", "clipboard", "read_text", true},
      {"main", "event", "emit", false},
      {"main", "fs", "read", true},
      {"main", "fs", "read_file ", false},
      {"detached-n1", "event", "listen", true},
      {"detached-n1", "event", "unlisten", true},
      {"detached-n1", "window", "close", true},
      {"detached-n1", "window", "destroy", true},
      {"detached-n1", "fs", "read_file", false},
      {"detached-n1", "clipboard", "read_text", false},
      {"detached-n1", "window", "minimize", false},
      {"Main", "event", "listen", false},
      {"mainx", "event", "listen", false},
      {"other", "event", "listen", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.label) + " " + c.plugin + "|" + c.command);
    EXPECT_EQ(is_permitted(capabilities, c.label, c.plugin, c.command), c.permitted);
  }
}

TEST(Permissions, MainWindowIsGrantedFiftyEightPluginCommands) {
  // Relies on the main window's capability being first in the list. A command added or removed
  // there has to change this number too.
  EXPECT_EQ(app::page_capabilities().front().commands.size(), 58u);
}

TEST(Permissions, ScopesReachOnlyWhatTheyName) {
  const auto& scopes = app::page_scopes();
  const auto files = expand_scope(scopes.file_system, "/d");
  const auto pdfs = expand_scope(scopes.open_path, "/d");
  const auto assets = expand_scope(scopes.asset_protocol, "/d");
  // One matching pattern is enough, and an empty list allows nothing.
  const auto any = [](ScopeKind kind, const std::vector<std::string>& patterns, std::string_view value) {
    for (const auto& pattern : patterns) {
      if (scope_matches(kind, pattern, value)) return true;
    }
    return false;
  };
  // The link patterns are used as they are, without expansion for a folder; they are copied only
  // to give them the type the helper takes.
  const auto urls = std::vector<std::string>(scopes.open_url.begin(), scopes.open_url.end());
  const struct {
    const char* name;
    ScopeKind kind;
    // A reference, so the lists built above must outlive the table.
    const std::vector<std::string>& patterns;
    const char* value;
    bool allowed;
  } cases[] = {
      {"data folder itself", ScopeKind::kPath, files, "/d", true},
      {"deep in the data folder", ScopeKind::kPath, files, "/d/drawings/a/b.json", true},
      {"next to the data folder", ScopeKind::kPath, files, "/dx/file", false},
      {"outside", ScopeKind::kPath, files, "/etc/passwd", false},
      {"secure link", ScopeKind::kAddress, urls, "https://example.org/a/b?c", true},
      {"plain link", ScopeKind::kAddress, urls, "http://example.org/", false},
      {"mail link", ScopeKind::kAddress, urls, "mailto:a@b", false},
      {"attached pdf", ScopeKind::kPath, pdfs, "/d/attachments/x.pdf", true},
      {"attached image is not a pdf", ScopeKind::kPath, pdfs, "/d/attachments/x.png", false},
      {"pdf in a sub-folder", ScopeKind::kPath, pdfs, "/d/attachments/sub/x.pdf", false},
      {"attachment", ScopeKind::kPath, assets, "/d/attachments/x.png", true},
      {"file in the data folder", ScopeKind::kPath, assets, "/d/x", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(any(c.kind, c.patterns, c.value), c.allowed);
  }
}

}  // namespace
}  // namespace cairn::plugins
