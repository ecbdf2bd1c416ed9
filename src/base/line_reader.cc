/*
 * Splits the bytes of a descriptor into lines across reads of any size. next() takes bytes from
 * the buffer up to a newline, gathers them in partial_, and lets finish() shape the ending. It
 * calls wait() and then fill() only when the buffer is used up, so lines already buffered come out
 * before a stop or an end is noticed.
 */
#include "base/line_reader.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "base/os_error.h"

namespace cairn {

LineReader::LineReader(int fd, const LineReaderOptions& options)
    : fd_(fd), options_(options), buffer_(new char[options.read_bytes]) {}

Result<LineReader::Status> LineReader::next(std::string& line) {
  line.clear();
  if (reading_ended_) return Status::kTooLong;
  while (true) {
    if (start_ == end_) {
      auto waited = wait();
      if (!waited.has_value()) return waited.error();
      if (*waited == Wait::kStopped) return Status::kStopped;
      std::size_t filled = 0;
      if (*waited == Wait::kReadable) {
        auto read = fill();
        if (!read.has_value()) return read.error();
        filled = *read;
      }
      // A skipped long line cut off by the end of input is reported first; the following call
      // finds partial_ empty and gives kEnd. Otherwise leftover text is given as a last line
      // without a newline.
      if (filled == 0) {
        if (std::exchange(too_long_, false)) return Status::kTooLong;
        if (partial_.empty()) return Status::kEnd;
        finish(line, false);
        return Status::kLine;
      }
      start_ = 0;
      end_ = filled;
    }
    const char* begin = buffer_.get() + start_;
    const auto* newline = static_cast<const char*>(std::memchr(begin, '\n', end_ - start_));
    const std::size_t taken = newline != nullptr ? static_cast<std::size_t>(newline - begin) : end_ - start_;
    if (!too_long_) {
      // The sum is tested before appending, so partial_ never outgrows the limit. With a limit of
      // 5, "abc" followed by "de" fits, and "abc" followed by "def" is dropped.
      if (partial_.size() + taken > options_.max_line_bytes) {
        partial_.clear();
        if (options_.long_line == LongLine::kEndsReading) {
          reading_ended_ = true;
          return Status::kTooLong;
        }
        too_long_ = true;
      } else {
        partial_.append(begin, taken);
      }
    }
    start_ += taken;
    if (newline != nullptr) {
      ++start_;
      if (std::exchange(too_long_, false)) return Status::kTooLong;
      finish(line, true);
      return Status::kLine;
    }
  }
}

void LineReader::finish(std::string& line, bool had_newline) {
  line = std::move(partial_);
  // A moved-from string has unspecified content, so it is cleared before the next line is
  // gathered.
  partial_.clear();
  switch (options_.ending) {
    case LineEnding::kNewlineKept:
      if (had_newline) line += '\n';
      break;
    case LineEnding::kNewlineDropped:
      break;
    case LineEnding::kNewlineAndReturnDropped:
      // One "\r" at most is removed, also from a last line that had no newline: "ab\r\r\n" gives
      // "ab\r".
      if (line.ends_with('\r')) line.pop_back();
      break;
  }
}

Result<LineReader::Wait> LineReader::wait() {
  if (options_.second == SecondFd::kNone || options_.second_fd < 0) return Wait::kReadable;
  while (true) {
    pollfd watched[2] = {{fd_, POLLIN, 0}, {options_.second_fd, POLLIN, 0}};
    if (::poll(watched, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return os_error(errno);
    }
    if (options_.second == SecondFd::kStopRequested) {
      if (watched[1].revents != 0) return Wait::kStopped;
      if (watched[0].revents != 0) return Wait::kReadable;
      continue;
    }
    if (watched[0].revents != 0) return Wait::kReadable;  // data, or the last writer closed: read() tells
    if (watched[1].revents == 0) continue;
    // The writer has ended, so everything it wrote is in the pipe already. Whatever still holds the
    // pipe open is no longer the process we talk to.
    pollfd pipe_only = {fd_, POLLIN, 0};
    // The first poll may have looked at the pipe just before the last bytes arrived. Now that the
    // writer is known to have ended, a second look with timeout 0 tells leftover data from a
    // drained pipe.
    int ready = 0;
    while ((ready = ::poll(&pipe_only, 1, 0)) < 0 && errno == EINTR) {
    }
    if (ready < 0) return os_error(errno);
    return ready == 0 ? Wait::kEnded : Wait::kReadable;
  }
}

Result<std::size_t> LineReader::fill() {
  while (true) {
    // read_bytes must be above 0, because a read of zero bytes returns 0 and next() would take
    // that for the end of input.
    const ssize_t count = ::read(fd_, buffer_.get(), options_.read_bytes);
    if (count >= 0) return static_cast<std::size_t>(count);
    if (errno != EINTR) return os_error(errno);
  }
}

}  // namespace cairn
