/*
 * Drives HeadlessHost directly over two pipes, with no separate process. One request is waiting in
 * the input pipe when serve() starts; its handler hands the answer to another thread, which first
 * emits an event and then responds. Once the host is gone and the write end is closed, the output
 * pipe is read to its end and compared byte for byte.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "host/headless_host.h"

namespace cairn::host {
namespace {

// Returns only when every write end of the pipe is closed, so the caller closes its own first.
std::string read_all(int fd) {
  std::string text;
  char buffer[4096];
  for (ssize_t count; (count = ::read(fd, buffer, sizeof(buffer))) > 0;) text.append(buffer, count);
  return text;
}

TEST(HeadlessHost, WritesEventsAndAnswersFromOtherThreadsAsWholeLines) {
  int input[2], output[2];
  ASSERT_EQ(::pipe(input), 0);
  ASSERT_EQ(::pipe(output), 0);
  const std::string requests = R"({"id":1,"cmd":"slow"})"
                               "\n";
  ASSERT_EQ(::write(input[1], requests.data(), requests.size()), static_cast<ssize_t>(requests.size()));
  ::close(input[1]);
  {
    HeadlessHost host(input[0], output[1]);
    const EventSink emit = host.event_sink();
    std::thread answering;
    host.serve([&](CommandRequest& request) {
      // Answer later, from another thread, after an event: the host must wait for it.
      answering = std::thread([&emit, respond = std::move(request.respond)] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        emit("canvas-file-saved", {{"noteId", "n1"}, {"from", "w"}});
        respond(std::string("[1,2]"));
      });
      return true;
    });
    // The thread uses emit by reference, so it has to end before this scope does; destroying a
    // joinable std::thread would also terminate the program.
    answering.join();
  }
  ::close(output[1]);
  EXPECT_EQ(read_all(output[0]), R"({"event":"canvas-file-saved","payload":{"noteId":"n1","from":"w"}})"
                                 "\n"
                                 R"({"id":1,"ok":[1,2]})"
                                 "\n");
  ::close(input[0]);
  ::close(output[0]);
}

}  // namespace
}  // namespace cairn::host
