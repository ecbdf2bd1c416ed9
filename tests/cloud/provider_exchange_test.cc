/*
 * Sends requests through send_provider_request to a loopback HTTP server that answers with
 * scripted bytes, then checks the JSON or the Danish error text that comes back. The usual path is
 * to start a server with a handler, point the endpoints at it, send, and then read what the server
 * recorded. That record shows whether a request went out, how many did, and with which bytes. The
 * tests cover the request format, broken transfers, the size limit, redirects, input refused
 * before sending, and the decoding of reply bodies. A server lives for one test, row or helper
 * call, so recorded requests do not mix.
 */
#include "cloud/provider_exchange.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "cloud/provider_reply.h"
#include "cloud/provider_request.h"
#include "fake_provider.h"
#include "support/loopback_http_server.h"

namespace cairn::cloud {
namespace {

using cairn::testing::http_reply;
using cairn::testing::LoopbackHttpServer;
using cairn::testing::RecordedRequest;
using cairn::testing::ScriptedReply;
using Headers = std::vector<std::pair<std::string, std::string>>;
using testing::fake_endpoints;

// Rows with a stalled server wait this limit out, so a larger value slows the run by that much per
// row. A much smaller one could cut off replies that are meant to arrive.
constexpr std::chrono::milliseconds kShortLimit{1000};

// For rows that need no headers of their own; those that set Content-Type or Retry-After call
// http_reply with a header list.
ScriptedReply json_reply(int status, std::string_view body) { return http_reply(status, body); }

// Compares the whole recorded request, so an extra header, a changed order or one different body
// byte fails. Search is switched on for each provider, yet the request for `openrouter/free`
// carries no tools, while the other three name a search tool in their own format. The scripted
// reply is then parsed, which takes each provider through the full round trip.
TEST(ProviderExchange, SendsEachProvidersRequestByteForByte) {
  const struct {
    Provider provider;
    const char* model;
    const char* target;
    // The headers that differ by provider, in the order they are sent. They are expected between
    // Content-Type and Content-Length.
    Headers auth;
    // Object members appear in alphabetical order because nlohmann::json sorts its keys, not
    // because the builder sets them that way. The quotes in the system text are escaped, while `æ`
    // stays as plain UTF-8.
    const char* body;
    // Some replies need work before they give `Svar`: Gemini's text arrives as `Sv` and `ar` and
    // must be joined, and OpenRouter's has a `<think>` block in front that must be dropped.
    const char* reply;
    const char* text;
  } cases[] = {
      {Provider::kOpenAi,
       "gpt-5",
       "/openai/v1/responses",
       {{"Authorization", "Bearer sk-test"}},
       R"({"input":[{"content":"Hej","role":"user"}],"instructions":"Sæt \"S\"","model":"gpt-5","store":false,"tools":[{"type":"web_search"}]})",
       R"({"status":"completed","output":[{"type":"web_search_call"},{"type":"message","content":[{"type":"output_text","text":"Svar","annotations":[{"type":"url_citation","title":"A","url":"https://a.test/"}]}]}]})",
       "Svar"},
      {Provider::kAnthropic,
       "claude-x",
       "/anthropic/v1/messages",
       {{"x-api-key", "sk-test"}, {"anthropic-version", "2023-06-01"}},
       R"({"max_tokens":8192,"messages":[{"content":"Hej","role":"user"}],"model":"claude-x","system":"Sæt \"S\"","tools":[{"max_uses":5,"name":"web_search","type":"web_search_20250305"}]})",
       R"({"model":"claude-x","stop_reason":"end_turn","content":[{"type":"text","text":"Svar","citations":[{"title":"B","url":"https://b.test/"}]}]})",
       "Svar"},
      {Provider::kGemini,
       "gemini-2.5-flash",
       "/gemini/v1beta/models/gemini-2.5-flash:generateContent",
       {{"x-goog-api-key", "sk-test"}},
       R"({"contents":[{"parts":[{"text":"Hej"}],"role":"user"}],"generationConfig":{"maxOutputTokens":8192},"systemInstruction":{"parts":[{"text":"Sæt \"S\""}]},"tools":[{"google_search":{}}]})",
       R"({"candidates":[{"content":{"parts":[{"text":"Sv"},{"text":"ar"}]},"groundingMetadata":{"groundingChunks":[{"web":{"title":"C","uri":"https://c.test/"}}],"searchEntryPoint":{"renderedContent":"<div>chips</div>"}}}]})",
       "Svar"},
      {Provider::kOpenRouter,
       "openrouter/free",
       "/openrouter/api/v1/chat/completions",
       {{"Authorization", "Bearer sk-test"}, {"X-Title", "Kestri"}},
       R"({"max_tokens":8192,"messages":[{"content":"Sæt \"S\"","role":"system"},{"content":"Hej","role":"user"}],"model":"openrouter/free"})",
       R"({"model":"vendor/m:free","choices":[{"message":{"content":"<think>x</think>Svar","annotations":[{"type":"url_citation","url_citation":{"title":"D","url":"https://d.test/"}}]}}]})",
       "Svar"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(provider_id(c.provider));
    // The handler refers to the row instead of copying it. That holds because the server is
    // destroyed at the end of the iteration, while the table is still alive.
    LoopbackHttpServer server([&c](const RecordedRequest&) { return json_reply(200, c.reply); });
    const CloudEndpoints endpoints = fake_endpoints(server);
    const ProviderRequest request = build_provider_request(endpoints, c.provider, c.model, "Sæt \"S\"",
                                                           {{.role = "user", .text = "Hej"}}, WebSearch::kOn);
    // The body is passed by address, so `request` must stay alive until the call returns.
    const Result<json> reply = send_provider_request(endpoints, {.provider = c.provider,
                                                                 .url = request.url,
                                                                 .body = &request.body,
                                                                 .key = "sk-test",
                                                                 .model = c.model,
                                                                 .web = WebSearch::kOn});
    // Stops the test here, because the next step dereferences the result and that is not allowed
    // when it holds an error.
    ASSERT_TRUE(reply.has_value()) << reply.error().message;
    const Result<ProviderReply> parsed = parse_provider_reply(c.provider, *reply);
    ASSERT_TRUE(parsed.has_value()) << parsed.error().message;
    EXPECT_EQ(parsed->text, c.text);

    const std::vector<RecordedRequest> seen = server.requests();
    // Element 0 is read below, so a wrong count has to end the test and not merely be noted.
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].method, "POST");
    EXPECT_EQ(seen[0].target, c.target);
    // The server's port is known only at run time, so the Host value is put together here. The
    // lists are compared as vectors, which makes the order of the headers part of the check.
    Headers headers = {{"Host", "127.0.0.1:" + std::to_string(server.port())},
                       {"Accept", "*/*"},
                       {"Content-Type", "application/json"}};
    headers.insert(headers.end(), c.auth.begin(), c.auth.end());
    // The length is in bytes: `æ` takes two in UTF-8, and string_view::size() counts both.
    headers.emplace_back("Content-Length", std::to_string(std::string_view(c.body).size()));
    EXPECT_EQ(seen[0].headers, headers);
    EXPECT_EQ(seen[0].body, c.body);
  }
}

// Leaving `.body` out turns the request into a GET. The provider's key and version headers are
// still sent, but Content-Type and Content-Length are gone, since there is nothing for them to
// describe.
TEST(ProviderExchange, WithoutABodyIsAPlainGet) {
  LoopbackHttpServer server([](const RecordedRequest&) { return json_reply(200, R"({"data":[]})"); });
  const CloudEndpoints endpoints = fake_endpoints(server);
  const std::string url = model_list_url(endpoints, Provider::kAnthropic);
  const Result<json> reply =
      send_provider_request(endpoints, {.provider = Provider::kAnthropic, .url = url, .key = "sk-test"});
  ASSERT_TRUE(reply.has_value()) << reply.error().message;
  EXPECT_EQ(reply->dump(), R"({"data":[]})");
  const std::vector<RecordedRequest> seen = server.requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "GET");
  EXPECT_EQ(seen[0].target, "/anthropic/v1/models?limit=100");
  const Headers headers = {{"Host", "127.0.0.1:" + std::to_string(server.port())},
                           {"Accept", "*/*"},
                           {"x-api-key", "sk-test"},
                           {"anthropic-version", "2023-06-01"}};
  EXPECT_EQ(seen[0].headers, headers);
  EXPECT_EQ(seen[0].body, "");
}

// Sends a small OpenAI chat body to whatever `endpoints` point at.
Result<json> send_openai(const CloudEndpoints& endpoints) {
  // Built once and never changed, so calls can share it and pass its address.
  static const json body = {{"model", "gpt-5"}};
  const std::string url = chat_url(endpoints, Provider::kOpenAi, "gpt-5");
  return send_provider_request(
      endpoints, {.provider = Provider::kOpenAi, .url = url, .body = &body, .key = "sk-test", .model = "gpt-5"});
}

// The opening words tell how far the exchange came. Until a whole head has arrived the text is
// `Kunne ikke kontakte`, which includes half a head followed by a stall; afterwards it is `Kunne
// ikke læse svaret fra`. What follows the colon is libcurl's fixed text for the error code, which
// contains no host or port. The later rows complete the transfer and fail on content: a 2xx
// without a usable JSON value gives `Ugyldigt svar` with its status, and a 429 gets the provider's
// rate-limit sentence.
TEST(ProviderExchange, FailuresOfTheExchangeNameTheStageWithoutTheAddress) {
  // Announces 100 bytes that no row delivers. With 10 bytes and a closed connection the transfer
  // is partial; with the connection held open it runs into the time limit.
  const std::string head_of_100 = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 100\r\n\r\n";
  const struct {
    const char* name;
    // With hold_open set the connection stays open after the bytes and the client has to time out;
    // without it the server closes and the client sees the end at once.
    ScriptedReply reply;
    // For Retry-After, `2.5` is rounded up to 3 seconds, and a date counts as no wait. Headers of
    // an interim 100 reply are forgotten when the final head comes, so its 9 must not show up.
    const char* text;
  } cases[] = {
      {"closed without a byte",
       {.bytes = "", .hold_open = false},
       "Kunne ikke kontakte OpenAI: Server returned nothing (no headers, no data)"},
      {"no head within the time limit",
       {.bytes = "", .hold_open = true},
       "Kunne ikke kontakte OpenAI: Timeout was reached"},
      {"part of a head, then a stall",
       {.bytes = "HTTP/1.1 200 OK\r\nContent-Le", .hold_open = true},
       "Kunne ikke kontakte OpenAI: Timeout was reached"},
      {"the body stalls after the head",
       {.bytes = head_of_100 + R"({"output")", .hold_open = true},
       "Kunne ikke læse svaret fra OpenAI: Timeout was reached"},
      {"the body is cut short",
       {.bytes = head_of_100 + "0123456789", .hold_open = false},
       "Kunne ikke læse svaret fra OpenAI: Transferred a partial file"},
      {"a 2xx with null", json_reply(200, "null"), "Ugyldigt svar fra OpenAI (status 200)."},
      {"a 2xx with an HTML page", http_reply(200, "<html><body>Hei</body></html>", {{"Content-Type", "text/html"}}),
       "Ugyldigt svar fra OpenAI (status 200)."},
      {"a 204 without body", http_reply(204, ""), "Ugyldigt svar fra OpenAI (status 204)."},
      {"a 429 with Retry-After in seconds", http_reply(429, "{}", {{"Retry-After", "2.5"}}),
       "OpenAI siger, at der er sendt for mange forespørgsler lige nu. Vent 3 sekunder, og prøv igen."},
      {"a 429 with Retry-After as a date", http_reply(429, "{}", {{"Retry-After", "Wed, 21 Oct 2026 07:28:00 GMT"}}),
       "OpenAI siger, at der er sendt for mange forespørgsler lige nu. Vent et øjeblik, og prøv igen."},
      {"Retry-After of an interim head does not count",
       {.bytes = "HTTP/1.1 100 Continue\r\nRetry-After: 9\r\n\r\n" + http_reply(429, "{}").bytes, .hold_open = false},
       "OpenAI siger, at der er sendt for mange forespørgsler lige nu. Vent et øjeblik, og prøv igen."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LoopbackHttpServer server([&c](const RecordedRequest&) { return c.reply; });
    const Result<json> reply = send_openai(fake_endpoints(server, kShortLimit));
    ASSERT_FALSE(reply.has_value());
    EXPECT_EQ(reply.error().message, c.text);
    // Also proves that a failure is not retried; a second attempt would make this 2.
    EXPECT_EQ(server.requests().size(), 1u);
  }
}

// The limit applies to the body and is inclusive: 16777216 bytes are read, 16777217 are refused.
// It holds with a declared length and without one, and for both kinds of call. The oversized 500
// reply gets the size text and not the overload text, so size is settled before the status is
// looked at.
TEST(ProviderExchange, RepliesOverSixteenMebibytesAreRefusedWithoutBeingReadWhole) {
  constexpr std::uint64_t kMiB = std::uint64_t{1024} * 1024;
  // The server's padding follows these bytes, and the replies of exactly 16 MiB must still parse,
  // so the padding has to be whitespace that JSON permits after a value.
  const std::string json_start = R"({"data":[]})";
  // Gives no length, so the body ends when the connection closes and its size can be found only by
  // counting bytes as they arrive.
  const auto until_close = [&](int status) {
    return "HTTP/1.1 " + std::to_string(status) + " X\r\nContent-Type: application/json\r\nConnection: close\r\n\r\n" +
           json_start;
  };
  // Announces the size up front. The number passed must equal json_start plus the row's padding,
  // or the reply would be cut short or run past its declared end.
  const auto with_length = [&](std::uint64_t body_bytes) {
    return "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body_bytes) +
           "\r\n\r\n" + json_start;
  };
  // json_start has 11 bytes, so 16777205 bytes of padding bring the body to the limit exactly, and
  // one more takes it over.
  const std::uint64_t padding_to_limit = 16 * kMiB - json_start.size();
  // Chooses address and body together: a chat is sent with a body as a POST, a model list without
  // one as a GET.
  enum class Call { kChat, kModelList };
  const struct {
    const char* name;
    Provider provider;
    Call call;
    // The padding is given as a count, so the gibibyte row needs no such string in the table.
    ScriptedReply reply;
    const char* text;  // empty when the reply is read
  } cases[] = {
      {"a chat answer of exactly 16 MiB",
       Provider::kOpenAi,
       Call::kChat,
       {.bytes = until_close(200), .padding_bytes = padding_to_limit},
       ""},
      {"a model list of exactly 16 MiB",
       Provider::kAnthropic,
       Call::kModelList,
       {.bytes = with_length(16 * kMiB), .padding_bytes = padding_to_limit},
       ""},
      {"a chat answer one byte over",
       Provider::kOpenAi,
       Call::kChat,
       {.bytes = until_close(200), .padding_bytes = padding_to_limit + 1},
       "Svaret fra OpenAI er for stort (over 16 MiB)."},
      {"a model list one byte over",
       Provider::kAnthropic,
       Call::kModelList,
       {.bytes = with_length(16 * kMiB + 1), .padding_bytes = padding_to_limit + 1},
       "Svaret fra Anthropic er for stort (over 16 MiB)."},
      {"an error reply one byte over",
       Provider::kGemini,
       Call::kChat,
       {.bytes = until_close(500), .padding_bytes = padding_to_limit + 1},
       "Svaret fra Gemini er for stort (over 16 MiB)."},
      {"a gibibyte streamed",
       Provider::kOpenRouter,
       Call::kModelList,
       {.bytes = until_close(200), .padding_bytes = 1024 * kMiB},
       "Svaret fra OpenRouter er for stort (over 16 MiB)."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LoopbackHttpServer server([&c](const RecordedRequest&) { return c.reply; });
    const CloudEndpoints endpoints = fake_endpoints(server);
    static const json chat_body = {{"model", "m"}};
    const bool chat = c.call == Call::kChat;
    const std::string url = chat ? chat_url(endpoints, c.provider, "m") : model_list_url(endpoints, c.provider);
    const Result<json> reply = send_provider_request(
        endpoints, {.provider = c.provider, .url = url, .body = chat ? &chat_body : nullptr, .key = "sk-test"});
    if (*c.text == '\0') {
      ASSERT_TRUE(reply.has_value()) << reply.error().message;
      // dump() writes no whitespace, so the padding disappears and what remains must equal the
      // start of the body.
      EXPECT_EQ(reply->dump(), json_start);
    } else {
      ASSERT_FALSE(reply.has_value());
      EXPECT_EQ(reply.error().message, c.text);
    }
  }
}

// A refused connection counts as failing to make contact. Replacing the OpenAI base address is
// enough, because send_openai sends nowhere else.
TEST(ProviderExchange, ClosedPortCannotBeReached) {
  CloudEndpoints endpoints;
  endpoints.openai_base_url = LoopbackHttpServer::closed_port_url();
  endpoints.time_limit = kShortLimit;
  const Result<json> reply = send_openai(endpoints);
  ASSERT_FALSE(reply.has_value());
  EXPECT_EQ(reply.error().message, "Kunne ikke kontakte OpenAI: Couldn't connect to server");
}

TEST(ProviderExchange, RedirectIsNotFollowed) {
  // The target of the redirect would answer with valid JSON. A client that followed it would
  // return a value and leave two requests on record, so both the error and the count of 1 below
  // show that it stayed put. The 301 is then described like any other refused request, with
  // `ukendt fejl` for its empty body.
  LoopbackHttpServer server([](const RecordedRequest& request) {
    if (request.target == "/elsewhere") return json_reply(200, R"({"output":[]})");
    return http_reply(301, "", {{"Location", "/elsewhere"}});
  });
  const Result<json> reply = send_openai(fake_endpoints(server, kShortLimit));
  ASSERT_FALSE(reply.has_value());
  EXPECT_EQ(reply.error().message, "OpenAI afviste forespørgslen (301): ukendt fejl");
  EXPECT_EQ(server.requests().size(), 1u);
}

// The line break in the key would end the `x-api-key` header and make `Injected: yes` a header of
// its own. The key is therefore checked before anything is sent, and the empty record confirms
// that the server saw no request at all.
TEST(ProviderExchange, KeyThatWouldAddHeaderLinesIsNeverSent) {
  LoopbackHttpServer server([](const RecordedRequest&) { return json_reply(200, "{}"); });
  const CloudEndpoints endpoints = fake_endpoints(server);
  const std::string url = chat_url(endpoints, Provider::kAnthropic, "claude-x");
  const Result<json> reply = send_provider_request(
      endpoints, {.provider = Provider::kAnthropic, .url = url, .key = "sk-test\r\nInjected: yes"});
  ASSERT_FALSE(reply.has_value());
  EXPECT_EQ(reply.error().message, "Det ligner ikke en gyldig API-nøgle.");
  EXPECT_TRUE(server.requests().empty());
}

// An outgoing body may be nested 512 levels deep. The check has to come before the body is turned
// into text, because nlohmann's dump() calls itself once per level and a very deep value could
// exhaust the stack.
TEST(ProviderExchange, BodyNestedTooDeeplyIsNeverSent) {
  LoopbackHttpServer server([](const RecordedRequest&) { return json_reply(200, R"({"content":[]})"); });
  const CloudEndpoints endpoints = fake_endpoints(server);
  const std::string url = chat_url(endpoints, Provider::kAnthropic, "claude-x");
  const auto send_nested = [&](std::size_t levels) {
    // Makes arrays inside arrays, one pair of brackets per level, so 512 levels serialise to 1024
    // bytes. Parsing copes with any depth used here, as nlohmann's parser keeps its own stack
    // instead of recursing.
    const json body = json::parse(std::string(levels, '[') + std::string(levels, ']'));
    return send_provider_request(endpoints,
                                 {.provider = Provider::kAnthropic, .url = url, .body = &body, .key = "sk-test"});
  };
  const Result<json> deepest_allowed = send_nested(512);
  EXPECT_TRUE(deepest_allowed.has_value());
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(server.requests()[0].body.size(), 1024u);

  // 513 is the first depth over the limit; 200000 checks that the refusal itself does not depend
  // on walking the whole value recursively.
  for (const std::size_t levels : {513, 200000}) {
    SCOPED_TRACE(levels);
    const Result<json> reply = send_nested(levels);
    ASSERT_FALSE(reply.has_value());
    EXPECT_EQ(reply.error().message, "Kunne ikke kontakte Anthropic: request body nested too deeply");
  }
  // Still the single request from the 512-level call, so neither refused body reached the server.
  EXPECT_EQ(server.requests().size(), 1u);
}

// The text member of an OpenRouter reply carried in `bytes`, after the exchange.
std::string openrouter_text(const std::string& bytes) {
  LoopbackHttpServer server([&bytes](const RecordedRequest&) { return ScriptedReply{.bytes = bytes}; });
  const CloudEndpoints endpoints = fake_endpoints(server, kShortLimit);
  const std::string url = chat_url(endpoints, Provider::kOpenRouter, "openrouter/free");
  // No body is given, so this goes out as a GET to the chat address. The scripted server answers
  // the same either way, and only the reply matters here.
  const Result<json> reply =
      send_provider_request(endpoints, {.provider = Provider::kOpenRouter, .url = url, .key = "sk-test"});
  // Errors from the exchange and from the parser come back with the same prefix, so a table can
  // expect an answer or a failure in one text column.
  if (!reply.has_value()) return "failed: " + reply.error().message;
  const Result<ProviderReply> parsed = parse_provider_reply(Provider::kOpenRouter, *reply);
  return parsed.has_value() ? parsed->text : "failed: " + parsed.error().message;
}

// The framing is undone first, then the charset, and then the JSON is parsed. The byte `\xe6`
// becomes `æ` when the reply declares ISO-8859-1; without that declaration it is ill-formed UTF-8
// and turns into U+FFFD, leaving the rest of the answer readable. A leading byte order mark is
// skipped, since the JSON parser is to see the opening brace first.
TEST(ProviderExchange, ReplyBodiesAreReadInTheirFramingAndCharset) {
  const std::string body = R"({"choices":[{"message":{"content":"Svar"}}]})";
  // Two chunks; chunk sizes are hexadecimal.
  char rest_size[16];
  // The body has 44 bytes and the first chunk takes 5, which leaves 39, written as `27` in
  // hexadecimal.
  std::snprintf(rest_size, sizeof rest_size, "%zx", body.size() - 5);
  // The cut after 5 bytes falls inside the key `choices`, so neither chunk is valid JSON alone and
  // they must be joined before parsing. The chunk of size 0 and the empty line after it end the
  // body.
  const std::string chunked =
      "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n"
      "5\r\n" +
      body.substr(0, 5) + "\r\n" + rest_size + "\r\n" + body.substr(5) + "\r\n0\r\n\r\n";
  const struct {
    const char* name;
    std::string bytes;
    std::string text;
  } cases[] = {
      {"latin-1",
       http_reply(200, "{\"choices\":[{\"message\":{\"content\":\"S\xe6t\"}}]}",
                  {{"Content-Type", "application/json; charset=ISO-8859-1"}})
           .bytes,
       "Sæt"},
      {"ill-formed UTF-8", http_reply(200, "{\"choices\":[{\"message\":{\"content\":\"S\xe6t\"}}]}").bytes, "S\uFFFDt"},
      {"byte order mark", http_reply(200, "\xef\xbb\xbf" + body).bytes, "Svar"},
      {"chunked", chunked, "Svar"},
      {"HTTP/1.0 without length", "HTTP/1.0 200 OK\r\nContent-Type: application/json\r\n\r\n" + body, "Svar"},
      {"an interim head first", "HTTP/1.1 100 Continue\r\n\r\n" + http_reply(200, body).bytes, "Svar"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(openrouter_text(c.bytes), c.text);
  }
}

// Odd replies must still end in one of the ordinary sentences. Nesting that is too deep is treated
// like an unreadable body: a 200 becomes `Ugyldigt svar`, a 400 a refusal with `ukendt fejl`.
// Values of the wrong type are not converted, so a `content` of 5 counts as no answer instead of
// becoming the text `5`.
TEST(ProviderExchange, HostileRepliesEndInTheirTextsWithoutCrashing) {
  // The brackets balance, so this is well-formed JSON and its depth alone is what makes the reply
  // unusable.
  std::string deep(200000, '[');
  deep.append(200000, ']');
  const std::string deep_message = R"({"error":{"message":)" + deep + "}}";
  const struct {
    const char* name;
    int status;
    std::string body;
    const char* text;
  } cases[] = {
      {"deep nesting as an answer", 200, deep, "failed: Ugyldigt svar fra OpenRouter (status 200)."},
      {"deep nesting as an error", 400, deep, "failed: OpenRouter afviste forespørgslen (400): ukendt fejl"},
      {"deep nesting as a message", 400, deep_message, "failed: OpenRouter afviste forespørgslen (400): ukendt fejl"},
      {"numbers as texts", 200, R"({"choices":[{"message":{"content":5}}],"model":7})",
       "failed: OpenRouter gav et tomt svar."},
      {"status as a text", 429, R"({"error":{"message":"429","code":"429"}})",
       "failed: Den gratis model er travl lige nu. Prøv igen om lidt — eller vælg «Automatisk: bedste gratis model» "
       "under AI-nøgle."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each expected text begins with `failed: `, so a reply that was accepted by mistake would
    // show up as a mismatch.
    EXPECT_EQ(openrouter_text(http_reply(c.status, c.body).bytes), c.text);
  }
}

}  // namespace
}  // namespace cairn::cloud
