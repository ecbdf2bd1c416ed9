// The path plugin's text operations and the folders the page names by number.

#include "plugins/plugin_path.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "plugin_test_call.h"
#include "support/temp_dir.h"

namespace cairn::plugins {
namespace {

// Checks the functions that treat paths as plain text, then the commands that offer them to the
// page. In the first two tests each row calls its function while the table is built, so every
// result is ready before the first comparison, and SCOPED_TRACE names the row that differs. The
// last test goes through call_plugin, so its expected values are JSON and strings keep their
// quotes. It also changes XDG_CONFIG_HOME for the whole process and has to put it back.
TEST(PathText, NormalizeJoinAndResolve) {
  // In "/a/b/../c/./d/" the ".." removes b, and the "." and the last slash fall away, leaving
  // /a/c/d. In "a/../../b" the first ".." removes a and the second has nothing left to remove, so
  // it stays: "../b"; at the root it would be dropped. Joining "a" and "/b" gives a/b, whereas
  // resolving starts afresh at the last absolute part.
  const struct {
    const char* name;
    std::string actual;
    const char* expected;
  } cases[] = {
      {"steps taken back", normalize_path("/a/b/../c/./d/"), "/a/c/d"},
      {"a relative path keeps its steps up", normalize_path("a/../../b"), "../b"},
      {"the root has nothing above it", normalize_path("/../x"), "/x"},
      {"doubled slashes", normalize_path("//a//b"), "/a/b"},
      {"nothing", normalize_path(""), "."},
      {"only the current folder", normalize_path("./"), "."},
      {"join", join_paths(std::vector<std::string>{"/a", "b/", "../c"}), "/a/c"},
      {"join does not restart at an absolute part", join_paths(std::vector<std::string>{"a", "/b"}), "a/b"},
      {"join skips empty parts", join_paths(std::vector<std::string>{"", "x"}), "x"},
      {"resolve from the last absolute part", resolve_paths(std::vector<std::string>{"a", "/b", "c"}, "/w"), "/b/c"},
      {"resolve from the working folder", resolve_paths(std::vector<std::string>{"a", "../b"}, "/w"), "/w/b"},
      {"resolve nothing", resolve_paths(std::vector<std::string>{}, "/w"), "/w"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.actual, c.expected);
  }
}

TEST(PathText, PartsOfAPath) {
  // Folds a value or an error into one string, so that both kinds of outcome fit in the same
  // table.
  auto text = [](const Result<std::string>& result) {
    return result.has_value() ? result.value() : "error: " + result.error().message;
  };
  // A slash at the end is ignored, so the parent of /a/b/ is /a. The extension is what follows the
  // last dot of the last part, without the dot: b.tar.gz gives gz, and the dot in /a.d/b does not
  // count. The suffix for basename is written with its dot, and it stays when removing it would
  // leave no name.
  const struct {
    const char* name;
    std::string actual;
    const char* expected;
  } cases[] = {
      {"dirname", text(path_dirname("/a/b/")), "/a"},
      {"dirname below the root", text(path_dirname("/a")), "/"},
      {"dirname of a relative path", text(path_dirname("a/b")), "a"},
      {"dirname of the root", text(path_dirname("/")), "error: the path / has no parent folder"},
      {"dirname of a bare name", text(path_dirname("a")), "error: the path a has no parent folder"},
      {"basename", text(path_basename("/a/b.txt", "")), "b.txt"},
      {"basename without its suffix", text(path_basename("/a/b.txt", ".txt")), "b"},
      {"basename of a folder", text(path_basename("/a/b/", "")), "b"},
      {"a suffix that is the whole name stays", text(path_basename("/a/.txt", ".txt")), ".txt"},
      {"basename of the root", text(path_basename("/", "")), "error: the path / has no file name"},
      {"extname", text(path_extname("/a/b.tar.gz")), "gz"},
      {"a hidden file has no extension", text(path_extname("/a/.hidden")),
       "error: the path /a/.hidden has no extension"},
      {"a trailing dot is no extension", text(path_extname("/a/b.")), "error: the path /a/b. has no extension"},
      {"no dot", text(path_extname("/a.d/b")), "error: the path /a.d/b has no extension"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.actual, c.expected);
  }
}

TEST(PathPlugin, ServesItsCommands) {
  testing::TempDir temp;
  // The last part, zur.example, is also the name expected below the configuration folder.
  const std::filesystem::path data = temp / "share" / "zur.example";
  const char* saved = std::getenv("XDG_CONFIG_HOME");
  // Copied before setenv, after which the pointer may no longer be valid; from then on, saved is
  // only compared with null.
  const std::string saved_value = saved != nullptr ? saved : "";
  ::setenv("XDG_CONFIG_HOME", (temp / "config").c_str(), 1);
  const PluginServer server = serve_path_command;
  const std::string d = data.string();
  const std::string t = temp.path().string();
  // Here 14 is the data folder, 13 the configuration folder below XDG_CONFIG_HOME, and 99 a number
  // that names none.
  const struct {
    const char* name;
    const char* command;
    json args;
    std::string expected;
  } cases[] = {
      {"the data folder", "resolve_directory", {{"directory", 14}}, "\"" + d + "\""},
      {"a path in the data folder",
       "resolve_directory",
       {{"directory", 14}, {"path", "attachments/a.pdf"}},
       "\"" + d + "/attachments/a.pdf\""},
      {"the application's configuration folder",
       "resolve_directory",
       {{"directory", 13}},
       "\"" + t + "/config/zur.example\""},
      {"an unknown folder", "resolve_directory", {{"directory", 99}}, "error: unknown base directory 99"},
      {"join", "join", {{"paths", {"/a", "b"}}}, "\"/a/b\""},
      {"is absolute", "is_absolute", {{"path", "/x"}}, "true"},
      {"is not absolute", "is_absolute", {{"path", "x"}}, "false"},
      {"basename with ext", "basename", {{"path", "/a/b.pdf"}, {"ext", ".pdf"}}, "\"b\""},
      {"extname", "extname", {{"path", "/a/b.pdf"}}, "\"pdf\""},
      {"missing argument", "join", json::object(),
       "error: invalid args `paths` for command `join`: command join missing required key paths"},
      {"not a path command", "exists", {{"path", "/x"}}, "not served"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(answer_text(call_plugin(server, c.command, c.args, data)), c.expected);
  }
  // A variable that was unset must be unset again, as an empty one is not the same thing. The loop
  // uses EXPECT_EQ, which does not leave the function; an ASSERT there would skip this step.
  if (saved != nullptr) {
    ::setenv("XDG_CONFIG_HOME", saved_value.c_str(), 1);
  } else {
    ::unsetenv("XDG_CONFIG_HOME");
  }
}

}  // namespace
}  // namespace cairn::plugins
