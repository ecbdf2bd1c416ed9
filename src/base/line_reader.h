#pragma once

// Reads a descriptor one line at a time: a child's output, the headless host's requests, a text file
// the page reads line by line. The reader owns its buffer and the splitting into lines; how a line
// ends, how long it may be and what a second descriptor means are the caller's choice
// (LineReaderOptions). The descriptors stay the caller's and must stay open while the reader reads.
//
// One object is not safe for concurrent use; different readers may be used on different threads.

#include <cstddef>
#include <limits>
#include <memory>
#include <string>

#include "base/result.h"

namespace cairn {

// What a line given to the caller ends with.
enum class LineEnding {
  kNewlineKept,              // "line\n"
  kNewlineDropped,           // "line"; a "\r" before the "\n" stays
  kNewlineAndReturnDropped,  // "line" from "line\n" and "line\r\n"
};

// What it means when the second descriptor (LineReaderOptions::second_fd) becomes readable.
enum class SecondFd {
  kNone,
  // The writing process has ended (a process fd). Everything it wrote is in the pipe then, so once the
  // pipe holds nothing more the input counts as ended: a descendant that still holds the pipe open
  // cannot keep the reader waiting for ever.
  kWriterEnded,
  // Reading is to stop. The lines already read in are still given; once they are, nothing more is
  // read, a line cut short is dropped and next() reports the stop. A stop wins over input that is
  // waiting too.
  kStopRequested,
};

// What happens to a line longer than max_line_bytes.
enum class LongLine {
  kSkipped,      // it is read to its end and dropped; next() reports it once and goes on after it
  kEndsReading,  // next() reports it as soon as it passes the limit, and again at every later call
};

struct LineReaderOptions {
  LineEnding ending = LineEnding::kNewlineKept;
  // Bytes asked of each read, which is also the buffer's size.
  std::size_t read_bytes = 8192;
  // Longest line, counted without its ending.
  std::size_t max_line_bytes = std::numeric_limits<std::size_t>::max();
  LongLine long_line = LongLine::kSkipped;
  int second_fd = -1;
  SecondFd second = SecondFd::kNone;
};

class LineReader {
 public:
  enum class Status {
    kLine,     // `line` holds the next line; the last one may have no "\n"
    kTooLong,  // a line was longer than max_line_bytes (see LongLine)
    kEnd,      // the input has ended and every line was given
    kStopped,  // SecondFd::kStopRequested: the stop came
  };

  LineReader(int fd, const LineReaderOptions& options);

  // The next line into `line` (emptied first). Fails with the system's text when a read or a wait
  // fails; what was read of the line so far is kept for the next call.
  Result<Status> next(std::string& line);

 private:
  enum class Wait { kReadable, kEnded, kStopped };

  // Waits for input as the second descriptor's meaning asks.
  Result<Wait> wait();
  // Refills the buffer; 0 bytes is the end of input.
  Result<std::size_t> fill();
  // The finished line `partial_` as the caller wants it ended.
  void finish(std::string& line, bool had_newline);

  int fd_;
  LineReaderOptions options_;
  std::unique_ptr<char[]> buffer_;
  std::size_t start_ = 0;  // the unread bytes are buffer_[start_, end_)
  std::size_t end_ = 0;
  std::string partial_;         // the line read so far, without its "\n"
  bool too_long_ = false;       // the line being read has passed the limit
  bool reading_ended_ = false;  // LongLine::kEndsReading after a long line
};

}  // namespace cairn
