/*
 * Runs a scripted HTTP server on threads of its own: an acceptor polls the listening socket and
 * starts one thread per connection. That thread reads a request, records it, asks the handler for
 * a reply, writes the bytes and any padding, and closes or holds the connection. Socket waits for
 * input are cut into short polls so that they notice stopping_, which the destructor sets before
 * joining the threads. The mutex guards the recorded requests; the connection list needs none,
 * because the destructor touches it only after the acceptor has ended.
 */
#include "support/loopback_http_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <stdexcept>

namespace cairn::testing {
namespace {

// Bounds the life of a test server: a runaway client cannot keep it accepting forever.
constexpr int kMaxConnections = 20000;
// The longest a single poll sleeps, and so about how long an idle thread takes to notice that the
// server is stopping.
constexpr int kPollMilliseconds = 50;
// Applies to each wait and starts afresh with each read, so it limits silence and not the length
// of a whole request.
constexpr auto kReadPatience = std::chrono::seconds(10);

std::string_view reason_phrase(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 429:
      return "Too Many Requests";
    case 500:
      return "Internal Server Error";
    case 503:
      return "Service Unavailable";
    default:
      return "Status";
  }
}

// Waits until `fd` is readable; false when the server stops or the client stays silent too long.
bool wait_readable(int fd, const std::atomic<bool>& stopping) {
  const auto deadline = std::chrono::steady_clock::now() + kReadPatience;
  while (!stopping.load() && std::chrono::steady_clock::now() < deadline) {
    // A hangup also makes poll return above zero; the recv that follows then reports the end of
    // the connection.
    pollfd entry{fd, POLLIN, 0};
    if (::poll(&entry, 1, kPollMilliseconds) > 0) return true;
  }
  return false;
}

// Appends whatever one recv delivers. False covers a stopping server, a silent client, a closed
// connection and a socket error alike.
bool read_more(int fd, std::string& buffer, const std::atomic<bool>& stopping) {
  if (!wait_readable(fd, stopping)) return false;
  char chunk[16384];
  const ssize_t got = ::recv(fd, chunk, sizeof chunk, 0);
  if (got <= 0) return false;
  buffer.append(chunk, static_cast<size_t>(got));
  return true;
}

// Header names are case-insensitive in HTTP, so "content-length" has to match too. Given both end
// iterators, std::equal also rejects texts of different lengths.
bool equals_ignoring_case(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                    [](char x, char y) { return std::tolower(static_cast<unsigned char>(x)) == std::tolower(y); });
}

// Reads one request; false when the connection ended before a whole one arrived.
bool read_request(int fd, RecordedRequest& request, const std::atomic<bool>& stopping) {
  std::string buffer;
  size_t head_end;
  // Searches the whole buffer after each read, so a blank line split between two reads is still
  // found.
  while ((head_end = buffer.find("\r\n\r\n")) == std::string::npos) {
    if (!read_more(fd, buffer, stopping)) return false;
  }
  // A view into buffer, which must not change while the head is parsed. Later reads append to
  // request.body instead.
  std::string_view head(buffer.data(), head_end);
  auto line_end = head.find("\r\n");
  const std::string_view request_line = head.substr(0, line_end);
  const auto first_space = request_line.find(' ');
  const auto second_space = request_line.find(' ', first_space + 1);
  request.method = std::string(request_line.substr(0, first_space));
  // In "GET /a HTTP/1.1" the spaces are at 3 and 6, so the target starts at 4 and is 6 - 3 - 1 = 2
  // characters long.
  request.target = std::string(request_line.substr(first_space + 1, second_space - first_space - 1));
  size_t content_length = 0;
  // The head stops before its final line break, so the last header line finds no "\r\n"; line_end
  // becomes npos and the loop ends after that line.
  while (line_end != std::string_view::npos) {
    const size_t start = line_end + 2;
    line_end = head.find("\r\n", start);
    const std::string_view line = head.substr(start, line_end == std::string_view::npos ? head.npos : line_end - start);
    const auto colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
    request.headers.emplace_back(std::string(line.substr(0, colon)), std::string(value));
    if (equals_ignoring_case(line.substr(0, colon), "Content-Length")) {
      content_length = std::strtoul(std::string(value).c_str(), nullptr, 10);
    }
  }
  // Skips the four bytes of the blank line. Part of the body, or all of it, may have arrived
  // together with the head.
  request.body = buffer.substr(head_end + 4);
  while (request.body.size() < content_length) {
    if (!read_more(fd, request.body, stopping)) return false;
  }
  return true;
}

// False when the client went away first.
bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    // MSG_NOSIGNAL turns a write to a departed client into an error return; otherwise SIGPIPE
    // could end the test process. One send may take only part of the bytes, hence the loop.
    const ssize_t sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(sent));
  }
  return true;
}

// Reuses one 64 KiB block, so memory use does not grow with count: 100,000 spaces go out as 65,536
// and then 34,464.
void write_padding(int fd, std::uint64_t count, const std::atomic<bool>& stopping) {
  const std::string spaces(std::size_t{64} * 1024, ' ');
  while (count > 0 && !stopping.load()) {
    const std::uint64_t piece = std::min<std::uint64_t>(count, spaces.size());
    if (!write_all(fd, std::string_view(spaces).substr(0, piece))) return;
    count -= piece;
  }
}

// Holds the connection until the client closes it or the server stops.
void hold(int fd, const std::atomic<bool>& stopping) {
  while (!stopping.load()) {
    pollfd entry{fd, POLLIN, 0};
    if (::poll(&entry, 1, kPollMilliseconds) > 0) {
      char sink[4096];
      // Data that still arrives is read and dropped. Left unread, it would make each poll return
      // at once and hide the client's close behind it.
      if (::recv(fd, sink, sizeof sink, 0) <= 0) return;
    }
  }
}

}  // namespace

// Content-Length is taken from the body, so callers leave it out of headers. The reply neither
// holds the connection nor pads.
ScriptedReply http_reply(int status, std::string_view body,
                         const std::vector<std::pair<std::string, std::string>>& headers) {
  std::string bytes = "HTTP/1.1 " + std::to_string(status) + " " + std::string(reason_phrase(status)) + "\r\n";
  for (const auto& [name, value] : headers) bytes += name + ": " + value + "\r\n";
  bytes += "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n";
  bytes += body;
  return {std::move(bytes), false};
}

LoopbackHttpServer::LoopbackHttpServer(Handler handler) : handler_(std::move(handler)) {
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  // The port is left at 0, so the kernel picks a free one and tests can run side by side;
  // getsockname then tells which.
  if (listen_fd_ < 0 || ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listen_fd_, 64) != 0 || ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    throw std::runtime_error("loopback test server could not listen");
  }
  port_ = ntohs(address.sin_port);
  // Started last, because the loop uses the listening socket as soon as it runs.
  acceptor_ = std::thread([this] { accept_loop(); });
}

// The order matters: once the acceptor is joined no connection can be added, so the list can be
// walked, and the listening socket is closed only when no thread uses it.
LoopbackHttpServer::~LoopbackHttpServer() {
  stopping_ = true;
  acceptor_.join();
  for (auto& connection : connections_) connection.thread.join();
  ::close(listen_fd_);
}

std::string LoopbackHttpServer::base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }

// Returns a copy made under the lock, so a test can look through it while further requests arrive.
std::vector<RecordedRequest> LoopbackHttpServer::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

std::string LoopbackHttpServer::closed_port_url() {
  // Bind a port and give it up again: nothing listens there afterwards.
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  // Bound but never put into listening state, so the port is known without accepting a connection.
  const bool bound = fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                     ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0;
  if (fd >= 0) ::close(fd);
  // Without a port of its own the url would name port 0, which fails for a reason other than the test's.
  if (!bound) throw std::runtime_error("loopback test server could not find a closed port");
  return "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port));
}

void LoopbackHttpServer::accept_loop() {
  // Counts accepted connections only; rounds where poll times out or accept fails do not use up
  // the limit.
  for (int accepted = 0; accepted < kMaxConnections && !stopping_.load();) {
    pollfd entry{listen_fd_, POLLIN, 0};
    if (::poll(&entry, 1, kPollMilliseconds) <= 0) continue;
    const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    ++accepted;
    // A thread sets done as its last step, so joining it here hardly delays the next accept.
    std::erase_if(connections_, [](Connection& connection) {
      if (!connection.done->load()) return false;
      connection.thread.join();
      return true;
    });
    // Shared between the thread and the list entry, because the list moves its entries when it
    // grows or erases, and the thread needs a flag that stays in place.
    auto done = std::make_shared<std::atomic<bool>>(false);
    connections_.push_back({std::thread([this, fd, done] {
                              serve_connection(fd);
                              done->store(true);
                            }),
                            done});
  }
}

void LoopbackHttpServer::serve_connection(int fd) {
  RecordedRequest request;
  if (read_request(fd, request, stopping_)) {
    {
      // Recorded before the handler runs, so a client that has its answer will find its request in
      // requests(). The lock is released first, which lets a handler call requests() itself.
      std::lock_guard lock(mutex_);
      requests_.push_back(request);
    }
    // Runs on the connection's own thread, so handlers for different connections can overlap and
    // must guard any state they share.
    const ScriptedReply reply = handler_(request);
    if (write_all(fd, reply.bytes)) write_padding(fd, reply.padding_bytes, stopping_);
    if (reply.hold_open) hold(fd, stopping_);
  }
  ::shutdown(fd, SHUT_RDWR);
  ::close(fd);
}

}  // namespace cairn::testing
