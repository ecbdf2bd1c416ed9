#pragma once

// The application without a window: one JSON request a line on standard input,
//   {"id":1,"cmd":"hybrid_search","args":{...}}
// one answer a line on standard output, in the order the answers complete,
//   {"id":1,"ok":<value>}   or   {"id":1,"err":"<text>"}
// and each event to the page as {"event":"<name>","payload":<value>}. The answer's id is the request's
// id byte for byte as it was written (without the white space around it), null when there is none. A
// line that is not a request gets an "err" answer (with "id":null when no id can be read); bad input
// never ends the host. At end of input the host waits until every request already read is answered.
// A stop (a stop signal, see platform/stop_signals.h) ends the input early: nothing more is read, the
// requests already read in are served and answered as at end of input, and a request line cut short
// is dropped.
//
// serve() runs on the main thread, which is also where commands of the main thread run; answers and
// events may be written from any thread.

#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string>
#include <string_view>

#include "host/app_handle.h"
#include "host/command_request.h"

namespace cairn::host {

class HeadlessHost {
 public:
  // Longest request line: a whole drawing (64 MiB) with every byte escaped still fits.
  static constexpr std::size_t kMaxLineBytes = std::size_t{256} << 20;

  // `stop_fd`, when given, becomes readable when the host is to stop reading (watch_stop_signals()).
  HeadlessHost(int input_fd, int output_fd, int stop_fd = -1)
      : input_fd_(input_fd), output_fd_(output_fd), stop_fd_(stop_fd) {}

  EventSink event_sink();

  // How serving ended.
  enum class Ending { kEndOfInput, kStopped };

  // Serves requests until end of input or a stop and returns once every answer is written.
  Ending serve(const CommandRouter& route);

 private:
  void handle_line(const std::string& line, const CommandRouter& route);
  // `id_text` is the request's id as it came, or null.
  void answer(std::string_view id_text, const CommandReply& reply);
  void write_line(const std::string& line);

  const int input_fd_;
  const int output_fd_;
  const int stop_fd_;
  std::mutex mutex_;  // serialises writes to output_fd_ and guards pending_
  std::condition_variable all_answered_;
  std::size_t pending_ = 0;  // guarded by mutex_: requests dispatched and not yet answered
};

}  // namespace cairn::host
