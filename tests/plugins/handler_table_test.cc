// How a plugin finds the handler of a command: its table by name. A command a plugin does not have is
// left unanswered by the plugin, so that the host answers it with its not-found text. The commands each
// plugin has are run in the window, in tests/gui.

#include "plugins/handler_table.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "plugin_test_call.h"
#include "plugins/plugin_clipboard.h"
#include "plugins/plugin_dialog.h"
#include "plugins/window_commands.h"

namespace cairn::plugins {
namespace {

// A plugin's state and its commands as member functions, as the plugins keep them.
class Recorder {
 public:
  using Command = std::string (Recorder::*)(const std::string& arg);

  std::string read(const std::string& arg) { return record("read " + arg); }
  std::string read_dir(const std::string& arg) { return record("read_dir " + arg); }
  std::string write(const std::string& arg) { return record("write " + arg); }

  std::vector<std::string> calls;

 private:
  std::string record(std::string call) {
    calls.push_back(call);
    return call;
  }
};

const HandlerTable<Recorder::Command>& recorder_commands() {
  static const HandlerTable<Recorder::Command> commands = {
      {"read", &Recorder::read},
      {"read_dir", &Recorder::read_dir},
      {"write", &Recorder::write},
  };
  return commands;
}

TEST(HandlerTable, EachNameCallsItsOwnHandler) {
  Recorder recorder;
  // Names as the page's message brings them: text of its own, not the table's literals.
  for (const std::string name : {"write", "read_dir", "read"}) {
    SCOPED_TRACE(name);
    const Recorder::Command* command = recorder_commands().find(name);
    ASSERT_NE(command, nullptr);
    EXPECT_EQ((recorder.*(*command))("x"), name + " x");
  }
  EXPECT_EQ(recorder.calls, (std::vector<std::string>{"write x", "read_dir x", "read x"}));
}

TEST(HandlerTable, FindsNothingForANameItLacks) {
  const struct {
    const char* name;
    std::string command;
  } cases[] = {
      {"empty", ""},
      {"a start of a name", "rea"},
      {"a name with more after it", "read_"},
      {"another case", "Read"},
      {"without its separator", "readdir"},
      {"with a byte after a nul", std::string("read\0x", 6)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(recorder_commands().find(c.command), nullptr);
  }
}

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
