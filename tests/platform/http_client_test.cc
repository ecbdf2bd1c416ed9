/*
 * Checks send_http_request against a server on the loopback interface that replies with scripted
 * bytes and records what it was sent. Each test builds a request, sends it and looks at the
 * outcome, which holds either a reply or a failure with a stage and a text. The stage tells
 * whether things went wrong before the head, in the body, or because the body passed the caller's
 * limit. Scripting raw bytes lets the tests produce stalls, cut bodies and different framings that
 * a well-behaved server would not send on request.
 */
#include "platform/http_client.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/loopback_http_server.h"

namespace cairn::platform {
namespace {

using ::testing::ElementsAre;
using testing::http_reply;
using testing::LoopbackHttpServer;
using ::testing::Pair;
using testing::RecordedRequest;
using testing::ScriptedReply;

HttpRequest request_to(std::string url) {
  HttpRequest request;
  request.url = std::move(url);
  return request;
}

// Returns a reference into the outcome, so callers keep the outcome in a local variable that
// outlives it. On a failure the test is marked failed but runs on, and the static empty reply
// gives the reference something valid to point to.
const HttpReply& reply_of(const HttpOutcome& outcome) {
  if (const auto* failure = std::get_if<HttpFailure>(&outcome)) ADD_FAILURE() << "failed: " << failure->text;
  static const HttpReply kNone;
  const auto* reply = std::get_if<HttpReply>(&outcome);
  return reply != nullptr ? *reply : kNone;
}

// The interim 100 response must be skipped and the 201 reported. Header lookup ignores case and
// takes the first of two equal names, so RETRY-AFTER gives 5 and not 9.
TEST(SendHttpRequest, PostsJsonWithHeadersInOrderAndKeepsTheFinalHead) {
  LoopbackHttpServer server([](const RecordedRequest&) {
    return ScriptedReply{
        "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 201 Created\r\nRetry-After: 5\r\nX-A: 1\r\n"
        "retry-after: 9\r\nContent-Length: 2\r\nConnection: close\r\n\r\n{}"};
  });
  HttpRequest request = request_to(server.base_url() + "/v1/chat");
  request.headers = {{"Authorization", "Bearer k"}, {"X-Title", "T"}};
  request.body = R"({"a":1})";
  const auto outcome = send_http_request(request);
  const HttpReply& reply = reply_of(outcome);
  EXPECT_EQ(reply.status, 201);
  EXPECT_EQ(reply.body, "{}");
  EXPECT_EQ(reply.header("RETRY-AFTER"), "5");
  EXPECT_EQ(reply.header("missing"), std::nullopt);

  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].target, "/v1/chat");
  EXPECT_EQ(requests[0].body, R"({"a":1})");
  std::vector<std::pair<std::string, std::string>> sent;
  // Host and Content-Length are left out of the comparison. The rest must arrive in this order:
  // the client's own Accept and Content-Type, then the caller's headers as listed.
  for (const auto& header : requests[0].headers) {
    if (header.first != "Host" && header.first != "Content-Length") sent.push_back(header);
  }
  EXPECT_THAT(sent, ElementsAre(Pair("Accept", "*/*"), Pair("Content-Type", "application/json"),
                                Pair("Authorization", "Bearer k"), Pair("X-Title", "T")));
}

TEST(SendHttpRequest, GetsWithoutBodyAndStreamsTheBody) {
  LoopbackHttpServer server([](const RecordedRequest&) { return http_reply(200, "abcdef"); });
  std::string streamed;
  HttpRequest request = request_to(server.base_url() + "/file");
  // Returning true asks for more of the body. With a reader set, the pieces go to it alone and the
  // reply's own body stays empty.
  request.on_body = [&streamed](std::string_view piece) {
    streamed += piece;
    return true;
  };
  const auto outcome = send_http_request(request);
  EXPECT_EQ(reply_of(outcome).body, "");
  EXPECT_EQ(streamed, "abcdef");
  EXPECT_EQ(server.requests().at(0).method, "GET");
}

TEST(SendHttpRequest, DoesNotFollowRedirects) {
  LoopbackHttpServer server([](const RecordedRequest& request) {
    // A client that followed the redirect would end with status 200 and two recorded requests, so
    // the checks on 302 and on one request both catch it.
    if (request.target == "/elsewhere") return http_reply(200, "followed");
    return http_reply(302, "", {{"Location", "/elsewhere"}});
  });
  const auto outcome = send_http_request(request_to(server.base_url() + "/start"));
  EXPECT_EQ(reply_of(outcome).status, 302);
  EXPECT_EQ(server.requests().size(), 1u);
}

TEST(SendHttpRequest, TellsFailuresBeforeTheHeadFromFailuresInTheBody) {
  using namespace std::chrono_literals;
  struct Case {
    const char* name;
    ScriptedReply reply;
    std::function<bool(std::string_view)> on_body;
    HttpStage stage;
    const char* text;
  };
  // The head promises 100 bytes and the cases send three, so the body is incomplete whether the
  // server then closes the connection or stalls.
  const std::string head = "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n";
  const Case cases[] = {
      {"closed without a word", {""}, nullptr, HttpStage::kBeforeHead, "Server returned nothing (no headers, no data)"},
      {"stall before the head", {"", true}, nullptr, HttpStage::kBeforeHead, "Timeout was reached"},
      {"stall after the head", {head + "abc", true}, nullptr, HttpStage::kBody, "Timeout was reached"},
      {"body cut short", {head + "abc"}, nullptr, HttpStage::kBody, "Transferred a partial file"},
      {"reader refuses the body", http_reply(200, "abc"), [](std::string_view) { return false; }, HttpStage::kBody,
       "Failed writing received data to disk/application"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LoopbackHttpServer server([&c](const RecordedRequest&) { return c.reply; });
    HttpRequest request = request_to(server.base_url() + "/x");
    // The stall cases end only through this limit. The same timeout text is expected on both sides
    // of the head, so the stage is what tells them apart.
    request.time_limit = 300ms;
    request.on_body = c.on_body;
    const auto outcome = send_http_request(request);
    const auto* failure = std::get_if<HttpFailure>(&outcome);
    ASSERT_NE(failure, nullptr);
    EXPECT_EQ(failure->stage, c.stage);
    EXPECT_EQ(failure->text, c.text);
  }
}

TEST(SendHttpRequest, StopsABodyLongerThanTheLimitWhateverItsFraming) {
  constexpr std::uint64_t kLimit = 1000;
  constexpr std::uint64_t kGiB = std::uint64_t{1} << 30;
  const std::string ok_head = "HTTP/1.1 200 OK\r\n";
  const auto with_length = [&](std::uint64_t length) {
    return ok_head + "Content-Length: " + std::to_string(length) + "\r\n\r\n";
  };
  // Without a length, the end of the connection marks the end of the body, so the client cannot
  // know the size beforehand and has to count as it reads.
  const std::string until_close = ok_head + "Connection: close\r\n\r\n";
  // Chunk sizes are hexadecimal: 3e8 is 1000, exactly the limit, and the following chunk of one
  // byte makes 1001. The limit must therefore apply to the sum of the chunks.
  const std::string chunked_head = ok_head + "Transfer-Encoding: chunked\r\n\r\n";
  struct Case {
    const char* name;
    ScriptedReply reply;
    std::uint64_t body_bytes;  // of a reply that is read; 0 when the body is too large
  };
  const Case cases[] = {
      {"exactly the limit with its length", {.bytes = with_length(kLimit), .padding_bytes = kLimit}, kLimit},
      {"exactly the limit until close", {.bytes = until_close, .padding_bytes = kLimit}, kLimit},
      {"one byte over with its length", {.bytes = with_length(kLimit + 1), .padding_bytes = kLimit + 1}, 0},
      {"one byte over until close", {.bytes = until_close, .padding_bytes = kLimit + 1}, 0},
      {"one byte over in chunks",
       {.bytes = chunked_head + "3e8\r\n" + std::string(kLimit, 'a') + "\r\n1\r\nb\r\n0\r\n\r\n"},
       0},
      // Neither a gibibyte announced nor one streamed is read to its end: the first is refused from
      // its head, the second once the limit is passed.
      {"a gibibyte announced", {.bytes = with_length(kGiB), .hold_open = true}, 0},
      {"a gibibyte streamed until close", {.bytes = until_close, .padding_bytes = kGiB}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LoopbackHttpServer server([&c](const RecordedRequest&) { return c.reply; });
    HttpRequest request = request_to(server.base_url() + "/x");
    // The announced gibibyte is held open without a body. A client that waited for it would run
    // into this time limit and report a timeout instead of a body that is too large.
    request.time_limit = std::chrono::seconds(10);
    request.max_body_bytes = kLimit;
    const auto outcome = send_http_request(request);
    // Zero marks the cases that must be refused. The accepted ones compare against spaces, which
    // is what the server pads with.
    if (c.body_bytes > 0) {
      EXPECT_EQ(reply_of(outcome).body, std::string(c.body_bytes, ' '));
      continue;
    }
    const auto* failure = std::get_if<HttpFailure>(&outcome);
    ASSERT_NE(failure, nullptr);
    EXPECT_EQ(failure->stage, HttpStage::kBodyTooLarge);
    EXPECT_EQ(failure->text, "the reply body is larger than 1000 bytes");
  }
}

TEST(SendHttpRequest, WithoutALimitALargeBodyIsReadWhole) {
  // This is 67108864 bytes. The reader only adds up the piece sizes, so the test does not hold the
  // whole body in memory.
  constexpr std::uint64_t kBodyBytes = std::uint64_t{64} * 1024 * 1024;
  LoopbackHttpServer server([](const RecordedRequest&) {
    return ScriptedReply{.bytes = "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n", .padding_bytes = kBodyBytes};
  });
  std::uint64_t streamed = 0;
  HttpRequest request = request_to(server.base_url() + "/weights");
  request.on_body = [&streamed](std::string_view piece) {
    streamed += piece.size();
    return true;
  };
  const auto outcome = send_http_request(request);
  EXPECT_EQ(reply_of(outcome).status, 200);
  EXPECT_EQ(streamed, kBodyBytes);
}

TEST(SendHttpRequest, RefusesWhatItMayNotReachWithoutNamingTheAddress) {
  struct Case {
    std::string url;
    const char* text;
  };
  // The closed port gets past the protocol check and fails at the connection. Plain http to an
  // address outside the loopback range is refused for its protocol, and ftp is refused even on
  // loopback.
  const Case cases[] = {
      {LoopbackHttpServer::closed_port_url() + "/x", "Couldn't connect to server"},
      {"http://192.0.2.1/x", "Unsupported protocol"},
      {"ftp://127.0.0.1/x", "Unsupported protocol"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    const auto outcome = send_http_request(request_to(c.url));
    const auto* failure = std::get_if<HttpFailure>(&outcome);
    ASSERT_NE(failure, nullptr);
    EXPECT_EQ(failure->stage, HttpStage::kBeforeHead);
    // Comparing the whole text also proves that no part of the address was added to it.
    EXPECT_EQ(failure->text, c.text);
  }
}

}  // namespace
}  // namespace cairn::platform
