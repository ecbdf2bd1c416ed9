// The line reader: lines split and joined across reads, the three line endings, the limit and its two
// outcomes, and what the second descriptor means.

#include "base/line_reader.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "base/unique_fd.h"

namespace cairn {
namespace {

using Status = LineReader::Status;

struct Pipe {
  UniqueFd read_end;
  UniqueFd write_end;
};

Pipe make_pipe() {
  int fds[2];
  EXPECT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  return {UniqueFd(fds[0]), UniqueFd(fds[1])};
}

void put(const Pipe& pipe, const std::string& bytes) {
  ASSERT_EQ(::write(pipe.write_end.get(), bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
}

// What next() gives, written "line" for a line and "<too long>", "<stopped>", "<end>" for the rest.
std::string next_of(LineReader& reader) {
  std::string line;
  auto status = reader.next(line);
  if (!status.has_value()) return "<error: " + status.error().message + ">";
  switch (*status) {
    case Status::kLine:
      return line;
    case Status::kTooLong:
      return "<too long>";
    case Status::kStopped:
      return "<stopped>";
    case Status::kEnd:
      return "<end>";
  }
  return "<?>";
}

TEST(LineReader, SplitsTheInputAsTheOptionsSay) {
  struct Case {
    const char* name;
    std::string input;
    LineEnding ending;
    std::size_t max_line_bytes;
    LongLine long_line;
    std::vector<std::string> expected;
  };
  constexpr std::size_t kNoLimit = static_cast<std::size_t>(-1);
  const Case cases[] = {
      {"lines across reads keep their newline",
       "abcdefghij\nk\n\nlm",
       LineEnding::kNewlineKept,
       kNoLimit,
       LongLine::kSkipped,
       {"abcdefghij\n", "k\n", "\n", "lm", "<end>", "<end>"}},
      {"a newline at a read's edge",
       "abc\ndefg\nh\n",
       LineEnding::kNewlineDropped,
       kNoLimit,
       LongLine::kSkipped,
       {"abc", "defg", "h", "<end>"}},
      {"an empty input has no line", "", LineEnding::kNewlineDropped, kNoLimit, LongLine::kSkipped, {"<end>"}},
      {"a return stays when only the newline goes",
       "a\r\nb\r",
       LineEnding::kNewlineDropped,
       kNoLimit,
       LongLine::kSkipped,
       {"a\r", "b\r", "<end>"}},
      {"a return goes with the newline, and at the end",
       "a\r\nb\n\r\nc\r",
       LineEnding::kNewlineAndReturnDropped,
       kNoLimit,
       LongLine::kSkipped,
       {"a", "b", "", "c", "<end>"}},
      {"a return alone inside a line stays",
       "a\rb\n",
       LineEnding::kNewlineAndReturnDropped,
       kNoLimit,
       LongLine::kSkipped,
       {"a\rb", "<end>"}},
      {"a line at the limit is given, the newline not counted",
       "12345\n123456\nxy\n",
       LineEnding::kNewlineKept,
       5,
       LongLine::kSkipped,
       {"12345\n", "<too long>", "xy\n", "<end>"}},
      {"a long last line without a newline",
       "ab\n1234567",
       LineEnding::kNewlineDropped,
       5,
       LongLine::kSkipped,
       {"ab", "<too long>", "<end>"}},
      {"a long line ends the reading for good",
       "ab\n1234567\ncd\n",
       LineEnding::kNewlineDropped,
       5,
       LongLine::kEndsReading,
       {"ab", "<too long>", "<too long>"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Pipe pipe = make_pipe();
    put(pipe, c.input);
    pipe.write_end = UniqueFd();
    // Four bytes a read, so most lines are made of several reads and most reads hold several lines.
    LineReader reader(pipe.read_end.get(), {.ending = c.ending,
                                            .read_bytes = 4,
                                            .max_line_bytes = c.max_line_bytes,
                                            .long_line = c.long_line,
                                            .second_fd = -1,
                                            .second = SecondFd::kNone});
    std::vector<std::string> got;
    for (std::size_t i = 0; i < c.expected.size(); ++i) got.push_back(next_of(reader));
    EXPECT_EQ(got, c.expected);
  }
}

TEST(LineReader, AStopGivesTheLinesReadInAndDropsALineCutShort) {
  Pipe input = make_pipe();
  Pipe stop = make_pipe();
  put(input, "one\ntwo\nthr");
  LineReader reader(
      input.read_end.get(),
      {.ending = LineEnding::kNewlineDropped, .second_fd = stop.read_end.get(), .second = SecondFd::kStopRequested});
  EXPECT_EQ(next_of(reader), "one");
  put(stop, "x");
  put(input, "ee\n");  // waiting in the pipe, but the stop wins
  EXPECT_EQ(next_of(reader), "two");
  EXPECT_EQ(next_of(reader), "<stopped>");
}

// The writer has ended but something else still holds the pipe open: what is in the pipe is still
// given, and then the input has ended instead of waiting for a writer that will never write.
TEST(LineReader, TheWritersEndEndsTheInputOnceThePipeIsEmpty) {
  Pipe input = make_pipe();
  Pipe writer_ended = make_pipe();
  put(input, "last\n");
  put(writer_ended, "x");
  LineReader reader(input.read_end.get(), {.second_fd = writer_ended.read_end.get(), .second = SecondFd::kWriterEnded});
  EXPECT_EQ(next_of(reader), "last\n");
  EXPECT_EQ(next_of(reader), "<end>");
  EXPECT_TRUE(input.write_end.valid());
}

TEST(LineReader, AFailedReadIsTheSystemsText) {
  UniqueFd write_only(::open("/dev/null", O_WRONLY | O_CLOEXEC));
  LineReader reader(write_only.get(), {});
  EXPECT_EQ(next_of(reader), "<error: Bad file descriptor>");
}

}  // namespace
}  // namespace cairn
