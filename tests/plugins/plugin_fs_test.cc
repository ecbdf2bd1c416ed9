// The file-system plugin on a real folder: every command inside the data folder, and the ways out of
// it refused.

#include "plugins/plugin_fs.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "plugin_test_call.h"
#include "plugins/fs_watch.h"
#include "support/temp_dir.h"

namespace cairn::plugins {
namespace {

using testing::TempDir;

// Runs the file-system commands against a real temporary folder and compares each answer as text.
// A test lists its steps; run() fills in the folder marks, parses the arguments, calls the server
// and turns the answer into text, and the expected text gets the same marks filled in. The data
// folder lies one level inside the temporary folder, so there is a place outside it that the tests
// can inspect. The steps of a test share one server and one folder, so later rows depend on files
// and ids left by earlier ones. Each test has its own fixture, and its ids start again at 1.
struct Step {
  const char* name;
  const char* command;
  const char* args;      // JSON; "{D}" is the data folder, "{T}" the folder around it
  const char* expected;  // the answer's JSON, or "error: <text>"
};

class FsPluginTest : public ::testing::Test {
 protected:
  // The body runs after the member initializers, so temp_ already exists and data_ already holds
  // its path; create_directory makes only the last folder of a path.
  FsPluginTest() { std::filesystem::create_directory(data_); }

  // Replaces every occurrence of both marks, since a step such as a copy names the data folder
  // twice. With the data folder at /tmp/q/data, "{D}/a.txt" becomes "/tmp/q/data/a.txt" and
  // "{T}/copy.txt" becomes "/tmp/q/copy.txt".
  std::string placed(std::string text) const {
    for (const auto& [mark, value] : {std::pair{"{D}", data_.string()}, std::pair{"{T}", temp_.path().string()}}) {
      // The search goes on behind the inserted value rather than at its start, so the loop ends
      // even if a value should contain the mark itself.
      for (std::size_t at = text.find(mark); at != std::string::npos; at = text.find(mark, at + value.size())) {
        text.replace(at, std::string_view(mark).size(), value);
      }
    }
    return text;
  }

  // The marks are filled in before the JSON is parsed, so the folder's path goes in unescaped;
  // this works as long as that path has no quote or backslash in it.
  std::string run(const char* command, const std::string& args) {
    return answer_text(call_plugin(server_, command, json::parse(placed(args)), data_));
  }

  // A failed EXPECT_EQ does not end the loop. Since steps build on each other, one broken step can
  // make later ones fail as well, so the first failure reported is the one to look at.
  void run_steps(std::span<const Step> steps) {
    for (const Step& step : steps) {
      SCOPED_TRACE(step.name);
      EXPECT_EQ(run(step.command, step.args), placed(step.expected));
    }
  }

  // Reads the disk directly instead of through the plugin, so a check does not lean on the
  // commands under test. A file that cannot be opened gives an empty string, just as an empty file
  // does.
  static std::string contents(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
  }

  // The stream is a temporary that is destroyed at the end of the statement, which flushes and
  // closes the file before the caller goes on. Existing contents are replaced.
  static void write(const std::filesystem::path& path, std::string_view text) {
    std::ofstream(path, std::ios::binary) << text;
  }

  // The order of these members matters: data_ is built from temp_, so temp_ has to come first, and
  // as destruction runs backwards the server is gone before the temporary folder object is.
  TempDir temp_;
  std::filesystem::path data_ = temp_ / "data";
  PluginServer server_ = make_fs_plugin();
};

// The rows form one script. The recursive mkdir makes both notes and deep, which lets the later
// rename move c.txt into deep; a.txt grows from "hej\nverden" to "hej\nverden!" and is then cut to
// its first three bytes, "hej". Adding or moving a row can change what the rows after it find.
TEST_F(FsPluginTest, WorksOnFilesAndFoldersInsideTheDataFolder) {
  // The byte 255 cannot occur in UTF-8, so b.bin is refused as text while read_file gives the same
  // three bytes back. The folder listing is compared as one string, so its row also needs the
  // entries in name order, which reading a directory does not promise by itself. The relative path
  // works only through baseDir; without that option it is refused, as a later test shows.
  const Step steps[] = {
      {"make folders", "mkdir", R"({"path":"{D}/notes/deep","options":{"recursive":true}})", "null"},
      {"make an existing folder again", "mkdir", R"({"path":"{D}/notes"})",
       "error: could not create {D}/notes: File exists"},
      {"write text", "write_text_file", R"({"path":"{D}/notes/a.txt","data":"hej\nverden"})", "null"},
      {"read text", "read_text_file", R"({"path":"{D}/notes/a.txt"})", R"("hej\nverden")"},
      {"append text", "write_text_file", R"({"path":"{D}/notes/a.txt","data":"!","options":{"append":true}})", "null"},
      {"read appended", "read_text_file", R"({"path":"{D}/notes/a.txt"})", R"("hej\nverden!")"},
      {"write bytes", "write_file", R"({"path":"{D}/notes/b.bin","data":[0,255,10]})", "null"},
      {"read bytes", "read_file", R"({"path":"{D}/notes/b.bin"})", "[0,255,10]"},
      {"bytes are not text", "read_text_file", R"({"path":"{D}/notes/b.bin"})",
       "error: could not read {D}/notes/b.bin as text: it is not valid UTF-8"},
      {"exists", "exists", R"({"path":"{D}/notes/a.txt"})", "true"},
      {"does not exist", "exists", R"({"path":"{D}/notes/missing/x"})", "false"},
      {"the data folder exists", "exists", R"({"path":"{D}"})", "true"},
      {"list a folder", "read_dir", R"({"path":"{D}/notes"})",
       R"([{"name":"a.txt","isDirectory":false,"isFile":true,"isSymlink":false},)"
       R"({"name":"b.bin","isDirectory":false,"isFile":true,"isSymlink":false},)"
       R"({"name":"deep","isDirectory":true,"isFile":false,"isSymlink":false}])"},
      {"relative to the data folder", "read_text_file", R"({"path":"notes/a.txt","options":{"baseDir":14}})",
       R"("hej\nverden!")"},
      {"copy", "copy_file", R"({"fromPath":"{D}/notes/a.txt","toPath":"{D}/notes/c.txt"})", "null"},
      {"read the copy", "read_text_file", R"({"path":"{D}/notes/c.txt"})", R"("hej\nverden!")"},
      {"rename", "rename", R"({"oldPath":"{D}/notes/c.txt","newPath":"{D}/notes/deep/d.txt"})", "null"},
      {"renamed away", "exists", R"({"path":"{D}/notes/c.txt"})", "false"},
      {"renamed to", "read_text_file", R"({"path":"{D}/notes/deep/d.txt"})", R"("hej\nverden!")"},
      {"truncate", "truncate", R"({"path":"{D}/notes/a.txt","len":3})", "null"},
      {"read truncated", "read_text_file", R"({"path":"{D}/notes/a.txt"})", R"("hej")"},
      {"a full folder is not removed alone", "remove", R"({"path":"{D}/notes/deep"})",
       "error: could not remove {D}/notes/deep: Directory not empty"},
      {"remove with what is inside", "remove", R"({"path":"{D}/notes/deep","options":{"recursive":true}})", "null"},
      {"removed", "exists", R"({"path":"{D}/notes/deep"})", "false"},
      {"remove a file", "remove", R"({"path":"{D}/notes/b.bin"})", "null"},
      {"remove what is not there", "remove", R"({"path":"{D}/notes/b.bin"})",
       "error: could not remove {D}/notes/b.bin: No such file or directory"},
      {"read what is not there", "read_file", R"({"path":"{D}/notes/none"})",
       "error: could not read {D}/notes/none: No such file or directory"},
      {"read a folder", "read_file", R"({"path":"{D}/notes"})", "error: could not read {D}/notes: Is a directory"},
  };
  run_steps(steps);
}

TEST_F(FsPluginTest, StatDescribesFilesAndLinks) {
  // Five bytes here and five characters in the link's text mean that size is 5 for both calls.
  // Only isFile and isSymlink tell whether the link was followed (stat) or described itself
  // (lstat).
  write(data_ / "a.txt", "12345");
  std::filesystem::create_symlink("a.txt", data_ / "link");
  const json file = json::parse(run("stat", R"({"path":"{D}/link"})"));
  EXPECT_EQ(file["isFile"], true);
  EXPECT_EQ(file["isSymlink"], false);
  EXPECT_EQ(file["size"], 5);
  EXPECT_TRUE(file["mtime"].is_number());
  // The key has to be present with a null value: operator[] on a const json may not be used with a
  // missing key.
  EXPECT_EQ(file["fileAttributes"], nullptr);
  const json link = json::parse(run("lstat", R"({"path":"{D}/link"})"));
  EXPECT_EQ(link["isFile"], false);
  EXPECT_EQ(link["isSymlink"], true);
  EXPECT_EQ(link["size"], 5);  // the length of the link's text "a.txt"
  const json folder = json::parse(run("stat", R"({"path":"{D}"})"));
  EXPECT_EQ(folder["isDirectory"], true);
}

// Files opened by create and open draw their ids from one sequence: create gives 1, the first open
// 2. The open that is refused for lacking write access uses up no id, so the next success gives 3.
TEST_F(FsPluginTest, OpenFilesAreUsedByTheirId) {
  // The position carries over from row to row. Three bytes are written, the seek goes back to 0,
  // and reading two gives [104,105]; offset -1 from the end is 3 - 1 = 2, so the next read gives
  // the last byte, [33], although 100 were asked for. At the end the answer is an empty list, not
  // an error. After the cut to one byte, id 2 reads just [104], and as it was opened without
  // options it cannot write.
  const Step steps[] = {
      {"create", "create", R"({"path":"{D}/f.bin"})", "1"},
      {"write", "write", R"({"rid":1,"data":[104,105,33]})", "3"},
      {"seek to the start", "seek", R"({"rid":1,"offset":0,"whence":0})", "0"},
      {"read", "read", R"({"rid":1,"len":2})", "[104,105]"},
      {"seek from the end", "seek", R"({"rid":1,"offset":-1,"whence":2})", "2"},
      {"read the rest", "read", R"({"rid":1,"len":100})", "[33]"},
      {"read at the end", "read", R"({"rid":1,"len":100})", "[]"},
      {"bad whence", "seek", R"({"rid":1,"offset":0,"whence":3})",
       "error: invalid args `whence` for command `seek`: invalid value: integer `3`, expected 0 (start), 1 "
       "(current) or 2 (end)"},
      {"shorten", "ftruncate", R"({"rid":1,"len":1})", "null"},
      {"size of the open file", "fstat", R"({"rid":1})", ""},
      {"open to read", "open", R"({"path":"{D}/f.bin"})", "2"},
      {"read the opened", "read", R"({"rid":2,"len":10})", "[104]"},
      {"read only", "write", R"({"rid":2,"data":[1]})", "error: could not write {D}/f.bin: Bad file descriptor"},
      {"unknown id", "read", R"({"rid":99,"len":1})", "error: no open file 99"},
      {"create needs write", "open", R"({"path":"{D}/g.bin","options":{"create":true}})",
       "error: could not open {D}/g.bin: creating or truncating a file needs write or append"},
      {"create new", "open", R"({"path":"{D}/g.bin","options":{"write":true,"createNew":true}})", "3"},
      {"create new when there", "open", R"({"path":"{D}/g.bin","options":{"write":true,"createNew":true}})",
       "error: could not open {D}/g.bin: File exists"},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    const std::string answer = run(step.command, step.args);
    // The full record of an open file cannot be written down in advance, so only its size is
    // compared, which is 1 after ftruncate. The row's own expected text is not read.
    if (std::string_view(step.command) == "fstat") {
      EXPECT_EQ(json::parse(answer)["size"], 1);
    } else {
      EXPECT_EQ(answer, placed(step.expected));
    }
  }
}

// Both "\r\n" and "\n" end a line and are left out of the answer. An empty line comes back as ""
// with false, so it cannot be mistaken for the end, which is null with true.
TEST_F(FsPluginTest, ReadsTextLineByLine) {
  write(data_ / "lines.txt", "one\r\ntwo\n\nthree");
  // The last line has no newline yet still arrives with false; the end is told only by the call
  // after it. That call also gives up the reader, so asking once more with id 1 is an error.
  const Step steps[] = {
      {"open", "read_text_file_lines", R"({"path":"{D}/lines.txt"})", "1"},
      {"first", "read_text_file_lines_next", R"({"rid":1})", R"(["one",false])"},
      {"second", "read_text_file_lines_next", R"({"rid":1})", R"(["two",false])"},
      {"empty", "read_text_file_lines_next", R"({"rid":1})", R"(["",false])"},
      {"last without newline", "read_text_file_lines_next", R"({"rid":1})", R"(["three",false])"},
      {"end", "read_text_file_lines_next", R"({"rid":1})", "[null,true]"},
      {"gone after the end", "read_text_file_lines_next", R"({"rid":1})", "error: no line reader 1"},
  };
  run_steps(steps);
}

TEST_F(FsPluginTest, WritingReplacesTheFileWholeAndKeepsItsMode) {
  // The old text is longer than the new one on purpose of the check: writing "new" over it without
  // shortening the file would leave "new contents".
  write(data_ / "a.txt", "old contents");
  ::chmod((data_ / "a.txt").c_str(), 0640);
  // The closing read_dir lists the whole data folder, so it would show both a helper file left
  // beside a.txt and a b.txt made in spite of "create":false.
  const Step steps[] = {
      {"replace", "write_text_file", R"({"path":"{D}/a.txt","data":"new"})", "null"},
      {"no new file when there", "write_text_file", R"({"path":"{D}/a.txt","data":"x","options":{"createNew":true}})",
       "error: could not write {D}/a.txt: File exists"},
      {"no file made without create", "write_text_file",
       R"({"path":"{D}/b.txt","data":"x","options":{"create":false}})",
       "error: could not write {D}/b.txt: No such file or directory"},
      {"only the file is left", "read_dir", R"({"path":"{D}"})",
       R"([{"name":"a.txt","isDirectory":false,"isFile":true,"isSymlink":false}])"},
  };
  run_steps(steps);
  EXPECT_EQ(contents(data_ / "a.txt"), "new");
  struct stat info {};
  ASSERT_EQ(::stat((data_ / "a.txt").c_str(), &info), 0);
  // The mask strips the file type from st_mode and keeps the permission, set-id and sticky bits.
  // The mode 0640 is not what a new file gets under the common umask 022 (0644), so a replacement
  // that lost the old mode would be noticed.
  EXPECT_EQ(info.st_mode & 07777, 0640u);
}

// The two paths differ as text but lead to one file through the link. Opening the target for
// writing would empty the source before it was read, so the refusal has to come first, and the
// contents are checked as well as the error.
TEST_F(FsPluginTest, CopyingAFileOntoItselfKeepsIt) {
  write(data_ / "a.txt", "keep me");
  std::filesystem::create_symlink("a.txt", data_ / "same");
  EXPECT_EQ(run("copy_file", R"({"fromPath":"{D}/a.txt","toPath":"{D}/same"})"),
            placed("error: could not copy {D}/a.txt to {D}/same: they are the same file"));
  EXPECT_EQ(contents(data_ / "a.txt"), "keep me");
}

TEST_F(FsPluginTest, RefusesEveryWayOutOfTheDataFolder) {
  write(temp_ / "outside.txt", "secret");
  write(data_ / "a.txt", "inside");
  // Its path begins with the same characters as the data folder's, so a plain comparison of text
  // prefixes would let it through; the check has to compare whole path components.
  std::filesystem::create_directory(temp_ / "data-other");
  std::filesystem::create_symlink(temp_ / "outside.txt", data_ / "link-out");
  // A relative link is read from the folder that holds it, here data_, so "../outside.txt" reaches
  // the file in temp_.
  std::filesystem::create_symlink("../outside.txt", data_ / "relative-out");
  std::filesystem::create_symlink(temp_.path(), data_ / "folder-out");
  std::filesystem::create_symlink("a.txt", data_ / "link-in");
  // A path containing ".." is refused even where it would end up inside, as {D}/x/../a.txt would.
  // Copy and rename are tried with each end outside or with the data folder itself as the source,
  // since a check of one argument alone would miss the other. The errors repeat the path as it was
  // asked for and do not say where a link leads.
  const Step steps[] = {
      {"a file beside the folder", "read_text_file", R"({"path":"{T}/outside.txt"})",
       "error: forbidden path: {T}/outside.txt, it is outside the application data folder"},
      {"a folder whose name begins like it", "exists", R"({"path":"{T}/data-other"})",
       "error: forbidden path: {T}/data-other, it is outside the application data folder"},
      {"a step up", "read_text_file", R"({"path":"{D}/../outside.txt"})",
       "error: forbidden path: {D}/../outside.txt, it contains \"..\""},
      {"a step up that stays inside", "read_text_file", R"({"path":"{D}/x/../a.txt"})",
       "error: forbidden path: {D}/x/../a.txt, it contains \"..\""},
      {"a relative path", "read_text_file", R"({"path":"a.txt"})", "error: forbidden path: a.txt, it is not absolute"},
      {"a link to a file outside", "read_text_file", R"({"path":"{D}/link-out"})",
       "error: forbidden path: {D}/link-out, a link in it leads out of the application data folder"},
      {"a relative link outside", "read_text_file", R"({"path":"{D}/relative-out"})",
       "error: forbidden path: {D}/relative-out, a link in it leads out of the application data folder"},
      {"writing through a folder link", "write_text_file", R"({"path":"{D}/folder-out/new.txt","data":"x"})",
       "error: forbidden path: {D}/folder-out/new.txt, a link in it leads out of the application data folder"},
      {"opening through a link", "open", R"({"path":"{D}/link-out","options":{"write":true}})",
       "error: forbidden path: {D}/link-out, a link in it leads out of the application data folder"},
      {"copying out", "copy_file", R"({"fromPath":"{D}/a.txt","toPath":"{T}/copy.txt"})",
       "error: forbidden path: {T}/copy.txt, it is outside the application data folder"},
      {"copying in", "copy_file", R"({"fromPath":"{T}/outside.txt","toPath":"{D}/copy.txt"})",
       "error: forbidden path: {T}/outside.txt, it is outside the application data folder"},
      {"renaming out", "rename", R"({"oldPath":"{D}/a.txt","newPath":"{T}/moved.txt"})",
       "error: forbidden path: {T}/moved.txt, it is outside the application data folder"},
      {"removing the data folder", "remove", R"({"path":"{D}","options":{"recursive":true}})",
       "error: forbidden path: {D}, the application data folder itself cannot be removed"},
      {"renaming the data folder", "rename", R"({"oldPath":"{D}","newPath":"{D}/x"})",
       "error: forbidden path: {D}, the application data folder itself cannot be renamed"},
      {"watching outside", "watch", R"({"paths":["{T}"]})",
       "error: forbidden path: {T}, it is outside the application data folder"},
      {"a link that stays inside is followed", "read_text_file", R"({"path":"{D}/link-in"})", R"("inside")"},
      {"listing shows links as links", "lstat", R"({"path":"{D}/folder-out"})", ""},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    const std::string answer = run(step.command, step.args);
    // lstat describes the link without following it, so a link that leads outside may still be
    // looked at. Only its flag is compared, as the rest of the record is not fixed.
    if (std::string_view(step.command) == "lstat") {
      EXPECT_EQ(json::parse(answer)["isSymlink"], true);
    } else {
      EXPECT_EQ(answer, placed(step.expected));
    }
  }
  // An error text does not prove that the disk was left alone, so the places are examined
  // directly. Writing through folder-out would have made new.txt in temp_, and a.txt would be
  // missing if the rename or the recursive remove had gone ahead.
  EXPECT_EQ(contents(temp_ / "outside.txt"), "secret");
  EXPECT_FALSE(std::filesystem::exists(temp_ / "new.txt"));
  EXPECT_FALSE(std::filesystem::exists(temp_ / "copy.txt"));
  EXPECT_TRUE(std::filesystem::exists(data_ / "a.txt"));
}

// An error names the top-level argument, so a bad baseDir is reported under `options`. In the byte
// list 256 is the first number too large for a u8, and one such element refuses the whole write.
TEST_F(FsPluginTest, ArgumentErrorsNameTheArgumentAndTheCommand) {
  const Step steps[] = {
      {"missing path", "read_file", "{}",
       "error: invalid args `path` for command `read_file`: command read_file missing required key path"},
      {"path of the wrong type", "exists", R"({"path":5})",
       "error: invalid args `path` for command `exists`: invalid type: integer `5`, expected a string"},
      {"options of the wrong type", "exists", R"({"path":"{D}","options":5})",
       "error: invalid args `options` for command `exists`: invalid type: integer `5`, expected struct FsOptions"},
      {"a byte out of range", "write_file", R"({"path":"{D}/x","data":[1,256]})",
       "error: invalid args `data` for command `write_file`: invalid value: integer `256`, expected u8"},
      {"bytes of the wrong type", "write_file", R"({"path":"{D}/x","data":"text"})",
       "error: invalid args `data` for command `write_file`: invalid type: string \"text\", expected a sequence of "
       "bytes"},
      {"an unknown base directory", "exists", R"({"path":"x","options":{"baseDir":99}})",
       "error: invalid args `options` for command `exists`: unknown base directory 99"},
  };
  run_steps(steps);
  // A command the plugin does not know gives "not served", which is kept apart from an error of a
  // command it does know.
  EXPECT_EQ(run("chmod", R"({"path":"{D}"})"), "not served");
}

TEST_F(FsPluginTest, WatchesReportChangesAsEvents) {
  std::vector<ordered_json> events;
  // The sink holds a reference to events, so the vector has to outlive the watch. The name is
  // checked on every event, not just on the one the test waits for.
  const host::EventSink sink = [&events](std::string_view name, const ordered_json& payload) {
    EXPECT_EQ(name, kFsWatchEvent);
    events.push_back(payload);
  };
  // Made before the watch starts, so that the new file appears one level below the watched folder
  // in a folder that is already there; that takes the recursive option.
  std::filesystem::create_directory(data_ / "sub");
  auto watch = call_plugin(server_, "watch", json::parse(placed(R"({"paths":["{D}"],"options":{"recursive":true}})")),
                           data_, sink);
  ASSERT_EQ(answer_text(watch), "1");
  write(data_ / "sub" / "new.txt", "x");
  // Events are delivered while the GLib main loop turns, so the test turns it by hand. The
  // iteration does not block, which lets the deadline end the wait when no event comes.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // Searches all events instead of looking at the first, because one write can be reported as
  // several changes and their number is not fixed.
  auto seen = [&] {
    for (const auto& event : events) {
      if (event["kind"] == "create" && event["paths"] == ordered_json::array({(data_ / "sub" / "new.txt").string()})) {
        return true;
      }
    }
    return false;
  };
  while (!seen() && std::chrono::steady_clock::now() < deadline) g_main_context_iteration(nullptr, FALSE);
  ASSERT_TRUE(seen());
  // front() needs a non-empty vector, which the assertion above has established. The event's id is
  // the number that watch answered with, so the page can tell its watches apart.
  EXPECT_EQ(events.front()["id"], 1);
  EXPECT_EQ(run("unwatch", R"({"rid":1})"), "null");
  EXPECT_EQ(run("unwatch", R"({"rid":1})"), "error: no watch 1");
}

}  // namespace
}  // namespace cairn::plugins
