// The opener's scopes, and the hand-over to the desktop's opener, observed through a stand-in opener
// put first on PATH.

#include "plugins/plugin_opener.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "plugin_test_call.h"
#include "support/temp_dir.h"

namespace cairn::plugins {
namespace {

using testing::TempDir;

// Checks which links and files may be opened, and that the allowed ones reach the desktop's
// opener. The scope tests call the two check functions directly with the patterns below; the
// plugin tests go through serve_opener_command, whose refusals name the same patterns. For the
// hand-over, a shell script called xdg-open is put on PATH and writes its arguments to a log,
// which the test reads until both targets have arrived. PATH belongs to the whole process, so each
// change is tied to the life of a ScopedPath.
constexpr std::string_view kUrlScope[] = {"https://*"};
// $APPDATA stands for the data folder passed to the check. The star covers names in attachments
// itself but not in folders below it, as the row for sub/x.pdf shows.
constexpr std::string_view kPathScope[] = {"$APPDATA/attachments/*.pdf"};

// Sets PATH for the life of the object.
class ScopedPath {
 public:
  // The old value is copied into a string before setenv runs, since the pointer from getenv may
  // not stay valid after the change. The null test is needed because a std::string cannot be made
  // from a null pointer.
  explicit ScopedPath(const std::string& value) : saved_(std::getenv("PATH") != nullptr ? std::getenv("PATH") : "") {
    ::setenv("PATH", value.c_str(), 1);
  }
  // Being a destructor, this also runs when a failed ASSERT leaves the test early.
  ~ScopedPath() { ::setenv("PATH", saved_.c_str(), 1); }

 private:
  std::string saved_;
};

// A file that does not exist yet reads as an empty string, which the waiting loop further down
// relies on before the script has made its log.
std::string read_all(const std::filesystem::path& path) {
  std::ifstream file(path);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

TEST(OpenerScope, OnlySecureWebLinks) {
  const struct {
    const char* name;
    std::string_view url;
    const char* expected;  // the link, or "error: <text>"
  } cases[] = {
      {"a secure link", "https://example.org/a?b=c#d", "https://example.org/a?b=c#d"},
      {"a plain web link", "http://example.org/",
       "error: refused to open http://example.org/: only links that match "
       "https://* are opened"},
      {"a mail link", "mailto:a@example.org",
       "error: refused to open mailto:a@example.org: only links that match "
       "https://* are opened"},
      {"a file link", "file:///etc/passwd",
       "error: refused to open file:///etc/passwd: only links that match "
       "https://* are opened"},
      {"white space", "https://example.org/a b",
       "error: refused to open https://example.org/a b: a link holds no white space or control character"},
      {"a control character", "https://example.org/\n",
       "error: refused to open https://example.org/\n: a link holds no white space or control character"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto checked = check_open_url(c.url, kUrlScope);
    EXPECT_EQ(checked.has_value() ? checked.value() : "error: " + checked.error().message, c.expected);
  }
}

// Each extra file breaks one condition: the folder it is in, the depth, the extension, or where it
// really lies. folder.pdf fits the pattern but is a directory, so a matching name is not enough.
TEST(OpenerScope, OnlyPdfFilesDirectlyInAttachments) {
  TempDir temp;
  const auto data = temp / "data";
  std::filesystem::create_directories(data / "attachments" / "sub");
  std::filesystem::create_directories(data / "attachments" / "folder.pdf");
  for (const auto& file : {data / "attachments" / "doc.pdf", data / "doc.pdf", data / "attachments" / "sub" / "x.pdf",
                           data / "attachments" / "note.txt", temp / "outside.pdf"}) {
    std::ofstream(file) << "%PDF";
  }
  // By its name this link fits the pattern, but its target lies outside the data folder, so the
  // check has to judge the path with links resolved.
  std::filesystem::create_symlink(temp / "outside.pdf", data / "attachments" / "link.pdf");
  const std::string d = data.string();
  const std::string refused_tail = ": only files that match $APPDATA/attachments/*.pdf are opened";
  // An accepted path comes back resolved: attachments/../attachments/doc.pdf is answered as
  // attachments/doc.pdf. Refusals repeat the path as it was given. A missing file within the
  // pattern gets "No such file or directory" instead of the scope's refusal.
  const struct {
    const char* name;
    std::string path;
    std::string expected;  // the real path, or "error: <text>"
  } cases[] = {
      {"an attached PDF", d + "/attachments/doc.pdf", d + "/attachments/doc.pdf"},
      {"the same, by a way round", d + "/attachments/../attachments/doc.pdf", d + "/attachments/doc.pdf"},
      {"a PDF in the data folder", d + "/doc.pdf", "error: refused to open " + d + "/doc.pdf" + refused_tail},
      {"a way out of attachments", d + "/attachments/../doc.pdf",
       "error: refused to open " + d + "/attachments/../doc.pdf" + refused_tail},
      {"a PDF in a folder below", d + "/attachments/sub/x.pdf",
       "error: refused to open " + d + "/attachments/sub/x.pdf" + refused_tail},
      {"another kind of file", d + "/attachments/note.txt",
       "error: refused to open " + d + "/attachments/note.txt" + refused_tail},
      {"a link to a PDF outside", d + "/attachments/link.pdf",
       "error: refused to open " + d + "/attachments/link.pdf" + refused_tail},
      {"a relative path", "attachments/doc.pdf", "error: refused to open attachments/doc.pdf" + refused_tail},
      {"a missing PDF", d + "/attachments/missing.pdf",
       "error: could not open " + d + "/attachments/missing.pdf: No such file or directory"},
      {"a folder named like a PDF", d + "/attachments/folder.pdf",
       "error: could not open " + d + "/attachments/folder.pdf: not a regular file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto checked = check_open_path(c.path, data, kPathScope);
    EXPECT_EQ(checked.has_value() ? checked->string() : "error: " + checked.error().message, c.expected);
  }
}

TEST(OpenerPlugin, HandsAllowedTargetsToTheDesktopsOpener) {
  TempDir temp;
  const auto data = temp / "data";
  std::filesystem::create_directories(data / "attachments");
  std::ofstream(data / "attachments" / "doc.pdf") << "%PDF";
  std::filesystem::create_directories(temp / "bin");
  const auto log = temp / "opened.txt";
  {
    // The stream lives in its own block, so the script is flushed and closed before anything can
    // run it.
    std::ofstream script(temp / "bin" / "xdg-open");
    // "$*" joins the arguments into one line for each call, and >> adds to the log, so the second
    // call does not wipe out the first.
    script << "#!/bin/sh\nprintf '%s\\n' \"$*\" >> '" << log.string() << "'\n";
  }
  ::chmod((temp / "bin" / "xdg-open").c_str(), 0755);
  ScopedPath path((temp / "bin").string() + ":/usr/bin:/bin");
  const PluginServer server = serve_opener_command;
  const std::string pdf = (data / "attachments" / "doc.pdf").string();

  // data/x.pdf is never created, yet the expected answer is the scope's refusal: for a path
  // outside the pattern, its place decides, not its absence.
  const struct {
    const char* name;
    const char* command;
    json args;
    std::string expected;
  } cases[] = {
      {"a plain web link",
       "open_url",
       {{"url", "http://example.org/"}},
       "error: refused to open http://example.org/: only links that match https://* are opened"},
      {"a PDF outside attachments",
       "open_path",
       {{"path", (data / "x.pdf").string()}},
       "error: refused to open " + (data / "x.pdf").string() +
           ": only files that match $APPDATA/attachments/*.pdf are opened"},
      {"a chosen program",
       "open_url",
       {{"url", "https://example.org/"}, {"with", "firefox"}},
       "error: invalid args `with` for command `open_url`: opening with a chosen program is not allowed"},
      {"no link", "open_url", json::object(),
       "error: invalid args `url` for command `open_url`: command open_url missing required key url"},
      {"a secure link", "open_url", {{"url", "https://example.org/a?b=1"}}, "null"},
      {"an attached PDF", "open_path", {{"path", pdf}}, "null"},
      {"not an opener command", "open", {{"path", pdf}}, "not served"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(answer_text(call_plugin(server, c.command, c.args, data)), c.expected);
  }
  // Only the two allowed targets reach the opener, each as its one argument.
  const std::string expected = "https://example.org/a?b=1\n" + pdf + "\n";
  // The "null" answers do not wait for the script's output, so the log may still be short at this
  // point. The loop waits until it has the expected length, for ten seconds at most.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (read_all(log).size() < expected.size() && std::chrono::steady_clock::now() < deadline) {
    // Lets GLib handle what is pending without blocking; the short sleep after it keeps the loop
    // from spinning.
    g_main_context_iteration(nullptr, FALSE);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  const std::string opened = read_all(log);
  // The two calls start separate processes, and either may write first, so both orders are
  // accepted.
  EXPECT_TRUE(opened == expected || opened == pdf + "\nhttps://example.org/a?b=1\n") << opened;
}

// PATH names one empty folder, so neither program can be found. The link itself is within the
// scope, which makes the search for an opener the step that fails.
TEST(OpenerPlugin, SaysSoWhenTheDesktopHasNoOpener) {
  TempDir temp;
  std::filesystem::create_directories(temp / "empty");
  ScopedPath path((temp / "empty").string());
  EXPECT_EQ(answer_text(call_plugin(serve_opener_command, "open_url", {{"url", "https://example.org/"}}, temp / "d")),
            "error: could not open https://example.org/: no opener found (xdg-open, gio)");
}

}  // namespace
}  // namespace cairn::plugins
