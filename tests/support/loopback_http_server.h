#pragma once

// A small HTTP/1.1 server on 127.0.0.1 for tests that talk to an outside service. Each connection
// carries one request; the test's handler sees it as it arrives and scripts the raw bytes of the answer,
// so a test can also stall, cut a body or close without a word. Requests are recorded in arrival order.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace cairn::testing {

struct RecordedRequest {
  std::string method;
  std::string target;
  std::vector<std::pair<std::string, std::string>> headers;  // in arrival order, as sent
  std::string body;
};

struct ScriptedReply {
  // Written as they are; may be empty, a bare head or a cut body.
  std::string bytes;
  // Keep the connection open without writing more until the client gives up or the server stops.
  bool hold_open = false;
  // After `bytes`, this many spaces, written piece by piece, so a test can send a body far larger than
  // it would want to hold (JSON allows white space after a value). Writing stops when the client goes.
  std::uint64_t padding_bytes = 0;
};

// A complete answer with Content-Length and "Connection: close"; `headers` come after the status line.
ScriptedReply http_reply(int status, std::string_view body,
                         const std::vector<std::pair<std::string, std::string>>& headers = {
                             {"Content-Type", "application/json"}});

class LoopbackHttpServer {
 public:
  using Handler = std::function<ScriptedReply(const RecordedRequest&)>;

  explicit LoopbackHttpServer(Handler handler);
  ~LoopbackHttpServer();
  LoopbackHttpServer(const LoopbackHttpServer&) = delete;
  LoopbackHttpServer& operator=(const LoopbackHttpServer&) = delete;

  std::uint16_t port() const { return port_; }
  // "http://127.0.0.1:<port>"
  std::string base_url() const;
  std::vector<RecordedRequest> requests() const;

  // An address on loopback where nothing listens.
  static std::string closed_port_url();

 private:
  void accept_loop();
  void serve_connection(int fd);

  Handler handler_;
  int listen_fd_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stopping_{false};
  mutable std::mutex mutex_;
  std::vector<RecordedRequest> requests_;
  struct Connection {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  // Finished connections are joined as new ones arrive, so a long soak keeps no dead threads.
  std::vector<Connection> connections_;
  std::thread acceptor_;
};

}  // namespace cairn::testing
