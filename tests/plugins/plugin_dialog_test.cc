// What the page asks of a dialog (the dialogs themselves are answered under a display, in tests/gui).

#include "plugins/plugin_dialog.h"

#include <gtest/gtest.h>

namespace cairn::plugins {
namespace {

// Checks how JSON arguments from the page become typed dialog requests, and how a filter's
// extensions become glob patterns; no dialog is shown. Each reader gives either a request or an
// error, so the tests assert has_value() before they touch either side. Refused input sits in
// tables of name, arguments and error text, and SCOPED_TRACE adds the row's name to a failure. The
// error texts are compared whole, so a changed word in the readers must be changed here too.
TEST(DialogRequest, MessageArguments) {
  const auto full =
      read_message_request({{"message", "Saved"}, {"title", "Cairn"}, {"kind", "warning"}, {"okButtonLabel", "Fine"}});
  ASSERT_TRUE(full.has_value()) << full.error().message;
  EXPECT_EQ(full->message, "Saved");
  EXPECT_EQ(full->title, "Cairn");
  EXPECT_EQ(full->kind, MessageKind::kWarning);
  EXPECT_EQ(full->ok_label, "Fine");
  // A null title counts as one that was not given, and a missing kind falls back to kInfo.
  const auto plain = read_message_request({{"message", "Hi"}, {"title", nullptr}});
  ASSERT_TRUE(plain.has_value()) << plain.error().message;
  EXPECT_EQ(plain->kind, MessageKind::kInfo);
  EXPECT_EQ(plain->title, std::nullopt);

  const struct {
    const char* name;
    json args;
    const char* error;
  } refused[] = {
      {"no message", json::object(),
       "invalid args `message` for command `message`: command message missing required key message"},
      {"an unknown kind",
       {{"message", "x"}, {"kind", "fatal"}},
       "invalid args `kind` for command `message`: unknown variant `fatal`, expected one of `info`, `warning`, "
       "`error`"},
      {"a title that is no text",
       {{"message", "x"}, {"title", 1}},
       "invalid args `title` for command `message`: invalid type: integer `1`, expected a string"},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.name);
    const auto request = read_message_request(c.args);
    ASSERT_FALSE(request.has_value());
    EXPECT_EQ(request.error().message, c.error);
  }
}

TEST(DialogRequest, FileChooserOptions) {
  const auto open = read_file_dialog_request(FileDialogKind::kOpen,
                                             {{"options",
                                               {{"title", "Import"},
                                                {"filters", {{{"name", "PDF"}, {"extensions", {"pdf", ".PDF"}}}}},
                                                {"multiple", true},
                                                {"defaultPath", "/home"},
                                                {"canCreateDirectories", false}}}});
  ASSERT_TRUE(open.has_value()) << open.error().message;
  EXPECT_EQ(open->title, "Import");
  // This must stop the test on a wrong size, because the next lines index filters[0], which is
  // undefined on an empty vector.
  ASSERT_EQ(open->filters.size(), 1u);
  EXPECT_EQ(open->filters[0].name, "PDF");
  // The leading dot of ".PDF" is dropped but its case is kept, so both entries stay, although they
  // differ only in case.
  EXPECT_EQ(open->filters[0].extensions, (std::vector<std::string>{"pdf", "PDF"}));
  EXPECT_TRUE(open->multiple);
  EXPECT_FALSE(open->directory);
  EXPECT_EQ(open->default_path, "/home");
  EXPECT_FALSE(open->can_create_directories);

  // A save dialog chooses one file; it has no such option as multiple.
  const auto save = read_file_dialog_request(FileDialogKind::kSave, {{"options", {{"multiple", true}}}});
  ASSERT_TRUE(save.has_value()) << save.error().message;
  EXPECT_FALSE(save->multiple);
  // Leaving out "options" altogether is accepted. Folder creation is then allowed, which is why
  // the open case above passes false: only that value shows that the option is read.
  const auto bare = read_file_dialog_request(FileDialogKind::kSave, json::object());
  ASSERT_TRUE(bare.has_value()) << bare.error().message;
  EXPECT_TRUE(bare->filters.empty());
  EXPECT_TRUE(bare->can_create_directories);

  // The kind belongs to the row because the error names the command that goes with it: `open` for
  // kOpen, `save` for kSave.
  const struct {
    const char* name;
    FileDialogKind kind;
    json args;
    const char* error;
  } refused[] = {
      {"a filter without extensions",
       FileDialogKind::kOpen,
       {{"options", {{"filters", {{{"name", "x"}}}}}}},
       "invalid args `options` for command `open`: missing field `extensions`"},
      {"options that are no record",
       FileDialogKind::kSave,
       {{"options", "x"}},
       "invalid args `options` for command `save`: invalid type: string \"x\", expected struct SaveDialogOptions"},
      {"multiple that is no boolean",
       FileDialogKind::kOpen,
       {{"options", {{"multiple", "yes"}}}},
       "invalid args `options` for command `open`: invalid type: string \"yes\", expected a boolean"},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.name);
    const auto request = read_file_dialog_request(c.kind, c.args);
    ASSERT_FALSE(request.has_value());
    EXPECT_EQ(request.error().message, c.error);
  }
}

// Each letter turns into a bracket pair, so "pdf" gives "*.[pP][dD][fF]" and matches "A.Pdf" even
// where globs heed case. A lone "*" passes through as it is, since "*.*" would miss names without
// a dot, and the dot inside "tar.gz" stays literal.
TEST(DialogRequest, FilterPatternsMatchEitherCase) {
  const FileFilter filter{"Documents", {"pdf", "*", "tar.gz"}};
  EXPECT_EQ(filter_patterns(filter), (std::vector<std::string>{"*.[pP][dD][fF]", "*", "*.[tT][aA][rR].[gG][zZ]"}));
}

}  // namespace
}  // namespace cairn::plugins
