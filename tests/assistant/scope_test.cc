/*
 * Checks which notes AssistantScope counts, using folders and notes written as JSON. The helpers
 * parse a text into records, sync takes both lists and returns the new count, and count must then
 * report the same number.
 */
#include "assistant/scope.h"

#include <gtest/gtest.h>

namespace cairn::assistant {
namespace {

// Takes the value without looking for an error, so the texts given here must be readable; refused
// records are tested separately below.
std::vector<ScopeFolder> folders(const char* text) { return read_list(json::parse(text), read_scope_folder).value(); }
std::vector<ScopeNote> notes(const char* text) { return read_list(json::parse(text), read_scope_note).value(); }

TEST(AssistantScope, CountsTheTextNotesOfOpenFolders) {
  // A folder without aiAccess is closed, and system overrides aiAccess. In the duplicates row,
  // note a comes once as an object and once as an array of id and folderId, and counts once.
  const struct {
    const char* name;
    const char* folders;
    const char* notes;
    std::size_t count;
  } cases[] = {
      {"open folder", R"([{"id":"f","aiAccess":true}])", R"([{"id":"a","folderId":"f"}])", 1},
      {"system folder is never open", R"([{"id":"f","aiAccess":true,"system":true}])", R"([{"id":"a","folderId":"f"}])",
       0},
      {"closed folder", R"([{"id":"f"}])", R"([{"id":"a","folderId":"f"}])", 0},
      {"note without folder", R"([{"id":"f","aiAccess":true}])", R"([{"id":"a"},{"id":"b","folderId":null}])", 0},
      {"kinds", R"([{"id":"f","aiAccess":true}])",
       R"([{"id":"a","folderId":"f","kind":"canvas"},{"id":"b","folderId":"f","kind":"formula"},
          {"id":"c","folderId":"f","kind":"pdf"},{"id":"d","folderId":"f","kind":""},
          {"id":"e","folderId":"f","kind":"Text"},{"id":"g","folderId":"f","kind":"text"},
          {"id":"h","folderId":"f","kind":null}])",
       2},
      {"excluded, encrypted, trashed", R"([{"id":"f","aiAccess":true}])",
       R"([{"id":"a","folderId":"f","aiExcluded":true},{"id":"b","folderId":"f","encrypted":true},
          {"id":"c","folderId":"f","trashed":true}])",
       0},
      {"duplicates count once", R"([{"id":"f","aiAccess":true},{"id":"f","aiAccess":true}])",
       R"([{"id":"a","folderId":"f"},["a","f"]])", 1},
      {"no folders", "[]", R"([{"id":"a","folderId":"f"}])", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh scope for each row keeps one row's notes out of the next.
    AssistantScope scope;
    EXPECT_EQ(scope.count(), 0u);
    EXPECT_EQ(scope.sync(folders(c.folders), notes(c.notes)), c.count);
    EXPECT_EQ(scope.count(), c.count);
  }
}

TEST(AssistantScope, EachSyncReplacesTheWholeSet) {
  AssistantScope scope;
  EXPECT_EQ(scope.sync(folders(R"([{"id":"f","aiAccess":true}])"),
                       notes(R"([{"id":"a","folderId":"f"},{"id":"b","folderId":"f"}])")),
            2u);
  // The note still names folder f, which was open in the sync before. A count of 0 shows that the
  // earlier folders are dropped too.
  EXPECT_EQ(scope.sync({}, notes(R"([{"id":"a","folderId":"f"}])")), 0u);
  EXPECT_EQ(scope.count(), 0u);
}

// A missing id is an error, and so is a null aiAccess, although a null folderId or kind in a note
// is read without one.
TEST(AssistantScope, RecordsRefuseWhatTheyCannotRead) {
  EXPECT_EQ(read_scope_folder(json::parse(R"({"aiAccess":true})")).error().message, "missing field `id`");
  EXPECT_EQ(read_scope_folder(json::parse(R"({"id":"f","aiAccess":null})")).error().message,
            "invalid type: null, expected a boolean");
  EXPECT_EQ(read_scope_note(json::parse("7")).error().message, "invalid type: integer `7`, expected struct ScopeNote");
}

}  // namespace
}  // namespace cairn::assistant
