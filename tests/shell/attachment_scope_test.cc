/*
 * Tests the function that turns a percent-encoded request path into an HTTP response carrying a
 * file from the attachments folder. The fixture builds a fresh folder tree for each test, with
 * ordinary files, symlinks, a sub-folder and a pipe, plus files outside that must stay
 * unreachable. Tests encode a path with request_for, pass it through serve and compare status,
 * content type and body. Log capture is in place before the requests are made, either to check the
 * lines or to hold them back.
 */
#include "shell/attachment_scope.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "base/log.h"
#include "support/temp_dir.h"

namespace cairn::shell {
namespace {

namespace fs = std::filesystem;

// Just the PNG signature and some text, not a decodable image; the tests compare bytes. The
// signature contains a line ending, so it must be written in binary mode.
constexpr std::string_view kPng = "\211PNG\r\n\032\nimage bytes";
constexpr std::string_view kOutside = "refused: the file is outside the attachments folder";

void write_file(const fs::path& path, std::string_view bytes) {
  // The stream is a temporary, so it is closed and flushed at the end of this statement, before a
  // test can ask for the file.
  std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// The request path the page builds for a file: "/" and the whole path encoded as a URI component.
std::string request_for(const std::string& path) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out = "/";
  for (const char c : path) {
    // Plain char may be signed; a byte above 127 would then be negative and index outside kHex.
    const auto byte = static_cast<unsigned char>(c);
    if ((byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') || (byte >= '0' && byte <= '9') || c == '-' ||
        c == '_' || c == '.' || c == '~') {
      out.push_back(c);
    } else {
      // Slashes inside the path are escaped too: '/' is 0x2F, whose halves 2 and 15 give "%2F", so
      // "/a/b" becomes "/%2Fa%2Fb".
      out.append({'%', kHex[byte >> 4], kHex[byte & 15]});
    }
  }
  return out;
}

// $APPDATA with attachments and, beside it, the kinds of file the page must never reach.
class AttachmentScope : public ::testing::Test {
 protected:
  void SetUp() override {
    // Also creates data_ as the parent folder, which the write of x.json below relies on.
    fs::create_directories(attachments_ / "nested");
    fs::create_directories(temp_ / "elsewhere");
    write_file(attachments_ / "img.png", kPng);
    write_file(attachments_ / "Report.PDF", "%PDF-1.7\n");
    write_file(attachments_ / "empty.txt", "");
    write_file(attachments_ / "nested" / "deep.png", "deep");
    write_file(data_ / "x.json", "{\"secret\":1}");
    write_file(temp_ / "elsewhere" / "outside.txt", "outside");
    // The first two links sit inside the folder but lead out of it, while alias.png stays inside.
    // Together they show that the link's target decides, not its own location.
    fs::create_symlink(temp_ / "elsewhere" / "outside.txt", attachments_ / "link.png");
    fs::create_symlink(temp_ / "elsewhere", attachments_ / "linked-folder");
    fs::create_symlink(attachments_ / "img.png", attachments_ / "alias.png");
    // Opening a pipe for reading normally blocks until a writer appears, so serving code that
    // opened it that way before checking the file type would hang the test.
    ASSERT_EQ(::mkfifo((attachments_ / "pipe.png").c_str(), 0600), 0);
  }

  // Passes the data folder, not the attachments folder; finding attachments beneath it is part of
  // what is tested.
  HttpResponse serve(const std::string& request) { return serve_attachment(data_, request); }

  cairn::testing::TempDir temp_;
  // Members are initialized in declaration order, so temp_, data_ and attachments_ must stay in
  // this sequence.
  const fs::path data_ = temp_ / "zur.izavuredo.ravivev";
  const fs::path attachments_ = data_ / "attachments";
};

TEST_F(AttachmentScope, ServesOnlyFilesDirectlyInsideAttachments) {
  const std::string a = attachments_.string();
  // Location is judged before existence: x.json and the missing gone.png beside it get the same
  // 403, so an answer does not reveal which outside files exist. A missing file gets 404 only
  // directly inside attachments. The nested folder itself passes the location rule and fails on
  // its type, while a file within it fails on location.
  const struct {
    const char* name;
    // Suffixes such as "?v=2" and "%00.txt" are appended after encoding, since request_for would
    // escape their '?' and '%' and turn them into part of the file name.
    std::string request;
    int status;
    std::string_view content_type;
    std::string_view body;
  } cases[] = {
      {"a file in attachments", request_for(a + "/img.png"), 200, "image/png", kPng},
      {"upper-case extension", request_for(a + "/Report.PDF"), 200, "application/pdf", "%PDF-1.7\n"},
      {"an empty file", request_for(a + "/empty.txt"), 200, "text/plain", ""},
      {"a link to a file inside", request_for(a + "/alias.png"), 200, "image/png", kPng},
      {"a query is ignored", request_for(a + "/img.png") + "?v=2", 200, "image/png", kPng},
      {"a file of the data folder", request_for(data_.string() + "/x.json"), 403, "text/plain", kOutside},
      {"dot-dot out of attachments", request_for(a + "/../x.json"), 403, "text/plain", kOutside},
      {"a link to a file outside", request_for(a + "/link.png"), 403, "text/plain", kOutside},
      {"through a linked folder", request_for(a + "/linked-folder/outside.txt"), 403, "text/plain", kOutside},
      {"a file in a sub-folder", request_for(a + "/nested/deep.png"), 403, "text/plain", kOutside},
      {"the attachments folder itself", request_for(a), 403, "text/plain", kOutside},
      {"the folder with a slash", request_for(a + "/"), 403, "text/plain", kOutside},
      {"a sub-folder", request_for(a + "/nested"), 403, "text/plain", "refused: not a regular file"},
      {"a pipe", request_for(a + "/pipe.png"), 403, "text/plain", "refused: not a regular file"},
      {"a file far away", request_for("/etc/hostname"), 403, "text/plain", kOutside},
      {"a missing file inside", request_for(a + "/gone.png"), 404, "text/plain", "no such attachment"},
      {"a missing file via dot-dot back in", request_for(a + "/../attachments/gone.png"), 404, "text/plain",
       "no such attachment"},
      {"a missing file in a sub-folder", request_for(a + "/nested/gone.png"), 403, "text/plain", kOutside},
      {"a missing file of the data folder", request_for(data_.string() + "/gone.png"), 403, "text/plain", kOutside},
      {"a path under a file", request_for(a + "/img.png/x"), 403, "text/plain", kOutside},
      {"a relative path", request_for("attachments/img.png"), 403, "text/plain", "refused: the path is not absolute"},
      {"an empty path", "/", 403, "text/plain", "refused: the path is not absolute"},
      {"a malformed escape", "/%2Fhome%2", 400, "text/plain", "malformed percent escape"},
      {"a nul byte", request_for(a + "/img.png") + "%00.txt", 400, "text/plain", "the path contains a NUL byte"},
  };
  // Lives through the whole loop to hold the log lines of the refused cases, whose text is checked
  // in the next test.
  ScopedLogCapture quiet;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const HttpResponse response = serve(c.request);
    EXPECT_EQ(response.status, c.status);
    EXPECT_EQ(response.content_type, c.content_type);
    EXPECT_EQ(response.body, c.body);
  }
}

TEST_F(AttachmentScope, RefusalsAreLogged) {
  ScopedLogCapture log;
  const std::string outside = data_.string() + "/x.json";
  EXPECT_EQ(serve(request_for(outside)).status, 403);
  EXPECT_EQ(serve(request_for(attachments_.string() + "/gone.png")).status, 404);
  // Exactly one line is expected: the 403 is logged with the decoded path, and the 404 leaves no
  // entry.
  EXPECT_EQ(log.lines(),
            std::vector<std::string>{"[Cairn] attachment request for " + outside +
                                     " answered 403: refused: the file is outside the attachments folder"});
}

TEST_F(AttachmentScope, WithoutTheFolderNothingIsServed) {
  // Removes the symlinks themselves and not their targets. The data folder and x.json remain, so
  // the second request still names an existing file.
  fs::remove_all(attachments_);
  ScopedLogCapture quiet;
  const HttpResponse missing = serve(request_for(attachments_.string() + "/img.png"));
  // The folder's absence must not change the split: a path directly inside it is still a 404, and
  // one outside is still a 403.
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(missing.body, "no such attachment");
  const HttpResponse outside = serve(request_for(data_.string() + "/x.json"));
  EXPECT_EQ(outside.status, 403);
  EXPECT_EQ(outside.body, kOutside);
}

TEST_F(AttachmentScope, AFileOverTheLimitIsRefusedUnread) {
  // Sparse: the size is there without the bytes.
  const fs::path big = attachments_ / "huge.bin";
  write_file(big, "");
  // One byte past the limit is the smallest size that must be refused; 512 MiB is 536,870,912
  // bytes. The file has to exist before it can be resized, hence the empty write first.
  fs::resize_file(big, kMaxAttachmentBytes + 1);
  ScopedLogCapture quiet;
  const HttpResponse response = serve(request_for(big.string()));
  // The file lies in the right place and is a regular file, so its size gives 500 and not one of
  // the 403 refusals.
  EXPECT_EQ(response.status, 500);
  EXPECT_EQ(response.body, "the attachment is larger than 512 MiB");
}

}  // namespace
}  // namespace cairn::shell
