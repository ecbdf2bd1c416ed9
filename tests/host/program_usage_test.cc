// The real program's command line: --help and --version answer on standard output, anything else it
// does not take gets the usage on standard error, and each way out has its own exit status.

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "support/run_program.h"
#include "support/temp_dir.h"

namespace cairn::host {
namespace {

using cairn::testing::run_program;

// What --help prints: checked here by what it must name, not word for word.
bool is_usage(const std::string& text) {
  // The blanks around 2 keep it from matching a digit inside a longer number, so the usage must
  // give that exit status as a word of its own. 101 is the status of a start that fails.
  for (const char* part : {"usage: cairn-note", "--headless", "--help", "--version", " 2 ", "101"}) {
    if (text.find(part) == std::string::npos) return false;
  }
  return true;
}

TEST(ProgramUsage, EachCommandLineEndsWithItsStatusAndText) {
  enum class Text { kNone, kUsage, kVersion, kStartFailure };
  // Each case fixes the exit status and both streams. The failing start needs both variables
  // unusable: HOME is relative and XDG_DATA_HOME gets no value, and the error text names the two.
  const struct {
    const char* name;
    std::vector<std::string> arguments;
    testing::EnvironmentChanges environment;
    int exit_code;
    Text out;
    Text err;
  } cases[] = {
      {"help", {"--help"}, {}, 0, Text::kUsage, Text::kNone},
      {"version", {"--version"}, {}, 0, Text::kVersion, Text::kNone},
      {"an argument it does not take", {"--window"}, {}, 2, Text::kNone, Text::kUsage},
      {"two arguments", {"--headless", "--help"}, {}, 2, Text::kNone, Text::kUsage},
      {"a start that fails",
       {"--headless"},
       {{"HOME", "relative"}, {"XDG_DATA_HOME", std::nullopt}},
       101,
       Text::kNone,
       Text::kStartFailure},
  };
  // kNone demands an empty stream, so text sent to the wrong stream fails a case twice: where it
  // is missing and where it turned up.
  const auto check = [](Text expected, const std::string& text) {
    switch (expected) {
      case Text::kNone:
        EXPECT_EQ(text, "");
        break;
      case Text::kUsage:
        EXPECT_TRUE(is_usage(text)) << text;
        break;
      case Text::kVersion:
        EXPECT_EQ(text, "Cairn Note " CAIRN_APP_VERSION "\n");
        break;
      case Text::kStartFailure:
        EXPECT_EQ(text,
                  "error while running Cairn Note: could not resolve the application data folder: neither "
                  "XDG_DATA_HOME nor HOME is an absolute path\n");
        break;
    }
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> argv = {CAIRN_NOTE_BINARY};
    argv.insert(argv.end(), c.arguments.begin(), c.arguments.end());
    const auto run = run_program(argv, "", c.environment);
    EXPECT_EQ(run.exit_code, c.exit_code);
    check(c.out, run.out);
    check(c.err, run.err);
  }
  // The usage after a mistake is the text --help prints.
  EXPECT_EQ(run_program({CAIRN_NOTE_BINARY, "--window"}, "").err, run_program({CAIRN_NOTE_BINARY, "--help"}, "").out);
}

TEST(ProgramStart, ADataFolderThatCannotBeMadeEndsTheStart) {
  testing::TempDir home;
  // The stream is a temporary and closes at the end of this statement, so the file is complete
  // before the program starts.
  std::ofstream(home / "file") << "a file where a folder should be";
  const struct {
    const char* name;
    std::string data_home;
    // The whole of standard error, ending in the system's own reason. A folder below a regular
    // file gives ENOTDIR and one in /proc gives ENOENT; neither rests on permissions, so the cases
    // hold for root too.
    std::string line;
  } cases[] = {
      {"a file on the way", (home / "file").string(),
       "error while running Cairn Note: could not create the data folder " + (home / "file").string() +
           "/zur.izavuredo.ravivev: Not a directory\n"},
      {"under /proc", "/proc/nope",
       "error while running Cairn Note: could not create the data folder /proc/nope/zur.izavuredo.ravivev: No such "
       "file or directory\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // XDG_CONFIG_HOME points into the temporary folder, so XDG_DATA_HOME is the setting at fault
    // in both cases.
    const auto run = run_program({CAIRN_NOTE_BINARY, "--headless"}, "",
                                 {{"XDG_DATA_HOME", c.data_home}, {"XDG_CONFIG_HOME", (home / "config").string()}});
    EXPECT_EQ(run.exit_code, 101);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, c.line);
  }
}

}  // namespace
}  // namespace cairn::host
