// A command a plugin does not have is left unanswered by the plugin, so that the host answers it with
// its not-found text. The commands each plugin has are run in the window, in tests/gui.

#include <gtest/gtest.h>

#include "plugin_test_call.h"
#include "plugins/plugin_clipboard.h"
#include "plugins/plugin_dialog.h"
#include "plugins/window_commands.h"

namespace cairn::plugins {
namespace {

TEST(PluginCommands, NamesAPluginDoesNotHaveAreLeftUnserved) {
  const struct {
    const char* name;
    PluginServer server;
    const char* command;
  } cases[] = {
      {"the clipboard writes no text", serve_clipboard_command, "write_text"},
      {"the dialog asks no question", serve_dialog_command, "ask"},
      {"the dialog opens no links", serve_dialog_command, "open_url"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(answer_text(call_plugin(c.server, c.command, json::object(), "/nonexistent")), "not served");
  }
  // No window is needed to find that the window plugin has no such command.
  EXPECT_FALSE(run_window_command(nullptr, "maximize", json::object()).has_value());
}

}  // namespace
}  // namespace cairn::plugins
