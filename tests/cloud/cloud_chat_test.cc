/*
 * Runs whole chats and model listings over HTTP against a loopback server that plays the
 * providers. A test first calls serve with a handler, which starts the server and points the four
 * base URLs at it, then chat, which passes the fixture's service, folder and clock to
 * cloud_ai_chat. The outcome is read from the returned reply or error, the requests the server
 * recorded and the send log in the temporary folder. Together they fix the order of work: checks
 * on model and question, then the key, the log line and the network.
 */
#include "cloud/cloud_chat.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "cloud/provider_keys.h"
#include "support/fake_clock.h"
#include "support/file_text.h"
#include "support/loopback_http_server.h"
#include "support/memory_credential_store.h"
#include "support/temp_dir.h"

namespace cairn::cloud {
namespace {

using testing::http_reply;
using testing::LoopbackHttpServer;
using testing::MemoryCredentialStore;
using testing::RecordedRequest;
using testing::ScriptedReply;
using testing::TempDir;

constexpr std::string_view kKey = "sk-test-0123456789abcdefghij";

using cairn::testing::read_file;

// A chat against providers played by a loopback server, with every key stored and a data folder.
class CloudChatTest : public ::testing::Test {
 protected:
  // Every provider gets a key so that a test can pick any of them; the test of a blank key
  // overwrites one afterwards.
  void SetUp() override {
    for (Provider provider : kProviders) store_->put(kProviderKeyService, provider_key_user(provider), kKey);
  }

  // Must run before chat or requests, since it fills server_ and the base URLs. Calling it again
  // replaces the server, so the recorded requests start from none, while the folder, its send log
  // and the stored keys carry over.
  void serve(LoopbackHttpServer::Handler handler) {
    server_ = std::make_unique<LoopbackHttpServer>(std::move(handler));
    service_.endpoints.openai_base_url = server_->base_url() + "/openai";
    service_.endpoints.anthropic_base_url = server_->base_url() + "/anthropic";
    service_.endpoints.gemini_base_url = server_->base_url() + "/gemini";
    service_.endpoints.openrouter_base_url = server_->base_url() + "/openrouter";
  }

  Result<ordered_json> chat(Provider provider, std::string model, std::vector<ChatTurn> turns = {{"user", "Hvad?"}},
                            std::vector<Attachment> attachments = {}, bool web = false) {
    return cloud_ai_chat(service_, folder_.path(),
                         {provider, std::move(model), std::move(turns), std::move(attachments), web, "i dag"}, clock_);
  }

  std::string send_log() const { return read_file(folder_ / "cloud-ai-audit.jsonl"); }
  std::vector<RecordedRequest> requests() const { return server_->requests(); }

  // Held here as well as by service_, so a test can change a key or count reads in the store the
  // service uses. It must be declared before service_, whose initializer takes it.
  std::shared_ptr<MemoryCredentialStore> store_ = std::make_shared<MemoryCredentialStore>();
  CloudService service_{CloudEndpoints{}, store_};
  TempDir folder_;
  testing::FakeClock clock_{1767225600123};
  std::unique_ptr<LoopbackHttpServer> server_;
};

TEST_F(CloudChatTest, EachProvidersAnswerBecomesTheReplyRecord) {
  struct Case {
    Provider provider;
    const char* model;
    const char* reply;
    const char* target;
    const char* record;
  };
  // The records show what is tidied on the way: Markdown stars and outer spaces go, an http source
  // is dropped while https stays, Gemini's parts are joined, and OpenRouter's think block is
  // removed. The OpenRouter reply names its own model, and that name replaces the gpt-5 that was
  // asked for.
  const Case cases[] = {
      {Provider::kOpenAi, "gpt-5",
       R"({"output":[{"type":"message","content":[{"type":"output_text","text":" Svar **her** ","annotations":[)"
       R"({"type":"url_citation","title":"Kilde A","url":"https://a.dk"},{"type":"url_citation","title":"B","url":"http://b.dk"}]}]}]})",
       "/openai/v1/responses",
       R"({"provider":"openai","model":"gpt-5","text":"Svar her","webSources":[{"n":1,"title":"Kilde A","url":"https://a.dk"}],"searchSuggestions":null})"},
      {Provider::kAnthropic, "claude-sonnet-4-5",
       R"({"content":[{"type":"text","text":"Hej"}],"stop_reason":"end_turn"})", "/anthropic/v1/messages",
       R"({"provider":"anthropic","model":"claude-sonnet-4-5","text":"Hej","webSources":[],"searchSuggestions":null})"},
      {Provider::kGemini, "gemini-2.5-flash",
       R"({"candidates":[{"content":{"parts":[{"text":"Go"},{"text":"dag"}]},"groundingMetadata":{"groundingChunks":)"
       R"([{"web":{"title":"G","uri":"https://g.dk"}}],"searchEntryPoint":{"renderedContent":"<b>s</b>"}}}]})",
       "/gemini/v1beta/models/gemini-2.5-flash:generateContent",
       R"({"provider":"gemini","model":"gemini-2.5-flash","text":"Godag","webSources":[{"n":1,"title":"G","url":"https://g.dk"}],"searchSuggestions":"<b>s</b>"})"},
      {Provider::kOpenRouter, "gpt-5",
       R"({"model":"meta/llama:free","choices":[{"message":{"content":"<think>hmm</think>Svar"}}]})",
       "/openrouter/api/v1/chat/completions",
       R"({"provider":"openrouter","model":"meta/llama:free","text":"Svar","webSources":[],"searchSuggestions":null})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(provider_id(c.provider));
    serve([&c](const RecordedRequest&) { return http_reply(200, c.reply); });
    const auto reply = chat(c.provider, c.model);
    ASSERT_TRUE(reply.has_value()) << reply.error().message;
    EXPECT_EQ(reply->dump(), c.record);
    ASSERT_EQ(requests().size(), 1u);
    EXPECT_EQ(requests()[0].target, c.target);
  }
}

TEST_F(CloudChatTest, TheSendLogLineIsWrittenBeforeTheFirstRequestArrives) {
  std::string log_at_arrival;
  serve([&](const RecordedRequest&) {
    // Read inside the handler, so the line must already be on disk when the request arrives;
    // reading it after chat has returned could not show that order.
    log_at_arrival = send_log();
    return http_reply(500, R"({"error":{"message":"boom"}})");
  });
  // openai/gpt-5 is not a free OpenRouter model, so openrouter/free is what gets logged, and web
  // comes out false although true was asked for. The question counts 14 characters after trimming,
  // and totalChars covers the note's 30000 without it.
  const auto reply = chat(Provider::kOpenRouter, "openai/gpt-5", {{"user", "  Hvad står der?  "}},
                          {{"Møde", std::string(30000, 'x')}}, true);
  ASSERT_FALSE(reply.has_value());
  EXPECT_EQ(log_at_arrival,
            R"({"model":"openrouter/free","notes":[{"chars":30000,"title":"Møde"}],"provider":"openrouter",)"
            R"("questionChars":14,"totalChars":30000,"ts":1767225600123,"web":false})"
            "\n");
  // The automatic free model is not retried, and its failure is what the user reads.
  EXPECT_EQ(requests().size(), 1u);
  // The failure adds no second line, so the log tells of the attempt and not of its outcome.
  EXPECT_EQ(send_log(), log_at_arrival);
}

TEST_F(CloudChatTest, NothingIsSentWhenAChecksFails) {
  serve([](const RecordedRequest&) { return http_reply(200, "{}"); });
  struct Case {
    const char* name;
    std::function<Result<ordered_json>()> run;
    const char* text;
    bool key_read;
  };
  store_->put(kProviderKeyService, provider_key_user(Provider::kGemini), "  ");
  // The first case fails two checks at once, as gemini/2 has a slash and there are no turns; the
  // message shows that the model is checked first. key_read tells whether the credential store is
  // touched, which happens once model and question have passed.
  const Case cases[] = {
      {"a bad model wins over no question", [&] { return chat(Provider::kGemini, "gemini/2", {}); },
       "Vælg en model under AI-nøgle.", false},
      {"no turns", [&] { return chat(Provider::kOpenAi, "gpt-5", {}); }, "Skriv et spørgsmål først.", false},
      {"last turn not the user's",
       [&] {
         return chat(Provider::kOpenAi, "gpt-5", {{"User", "hej"}});
       },
       "Skriv et spørgsmål først.", false},
      {"a blank question",
       [&] {
         return chat(Provider::kOpenAi, "gpt-5", {{"user", " \n "}});
       },
       "Skriv et spørgsmål først.", false},
      {"a blank key", [&] { return chat(Provider::kGemini, "gemini-2.5-flash"); },
       "Der er ikke gemt nogen Gemini-nøgle. Gem en under AI-nøgle.", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Reads add up over the cases, so the count is compared with its value before this run.
    const int reads_before = store_->reads();
    const auto reply = c.run();
    ASSERT_FALSE(reply.has_value());
    EXPECT_EQ(reply.error().message, c.text);
    EXPECT_EQ(store_->reads() > reads_before, c.key_read);
  }
  EXPECT_TRUE(requests().empty());
  EXPECT_FALSE(std::filesystem::exists(folder_ / "cloud-ai-audit.jsonl"));
}

TEST_F(CloudChatTest, AnUnwritableSendLogSendsNothing) {
  serve([](const RecordedRequest&) { return http_reply(200, "{}"); });
  // A directory in the log's place makes opening it for writing fail even for root, which file
  // permissions would not do; the system's own error text ends the message.
  std::filesystem::create_directory(folder_ / "cloud-ai-audit.jsonl");
  const auto reply = chat(Provider::kOpenAi, "gpt-5");
  ASSERT_FALSE(reply.has_value());
  EXPECT_EQ(reply.error().message, "Kunne ikke skrive afsendelses-loggen, så intet blev sendt: Is a directory");
  EXPECT_TRUE(requests().empty());
}

TEST_F(CloudChatTest, APausedAnthropicTurnIsContinuedUpToFourRequests) {
  int sent = 0;
  // Each reply asks for a pause, the fourth too, so it is the limit that ends the loop. The space
  // after each del text is missing from the joined answer.
  serve([&sent](const RecordedRequest&) {
    ++sent;
    return http_reply(200, R"({"content":[{"type":"text","text":"del)" + std::to_string(sent) +
                               R"( "}],"stop_reason":"pause_turn"})");
  });
  const auto reply = chat(Provider::kAnthropic, "claude-sonnet-4-5");
  ASSERT_TRUE(reply.has_value()) << reply.error().message;
  EXPECT_EQ((*reply)["text"], "del1del2del3del4");
  const auto all = requests();
  ASSERT_EQ(all.size(), 4u);
  const json last = json::parse(all[3].body)["messages"];
  // The fourth request carries the user turn plus the three replies so far. The assistant content
  // goes back as it came, so del3 keeps the space that the joined text lost.
  ASSERT_EQ(last.size(), 4u);
  EXPECT_EQ(last[0]["role"], "user");
  EXPECT_EQ(last[3], json::parse(R"({"content":[{"type":"text","text":"del3 "}],"role":"assistant"})"));
}

TEST_F(CloudChatTest, APausedTurnNestedTooDeeplyIsAnInvalidReplyAndTheNextChatGoesOn) {
  // The paused content would be copied into the continuation's request and written out, once per level.
  const std::string deep = std::string(1'000'000, '[') + std::string(1'000'000, ']');
  // Counts over both chats, since serve is called once: the first request gets the deep reply and
  // later ones a normal answer.
  int sent = 0;
  serve([&](const RecordedRequest&) {
    if (++sent == 1) return http_reply(200, R"({"content":)" + deep + R"(,"stop_reason":"pause_turn"})");
    return http_reply(200, R"({"content":[{"type":"text","text":"Hej"}],"stop_reason":"end_turn"})");
  });
  const auto refused = chat(Provider::kAnthropic, "claude-sonnet-4-5");
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message, "Ugyldigt svar fra Anthropic (status 200).");
  // One request means the reply was refused before any continuation was sent, although its status
  // was 200 and its stop_reason asked for one.
  EXPECT_EQ(requests().size(), 1u);

  const auto next = chat(Provider::kAnthropic, "claude-sonnet-4-5");
  ASSERT_TRUE(next.has_value()) << next.error().message;
  EXPECT_EQ((*next)["text"], "Hej");
  EXPECT_EQ(requests().size(), 2u);
}

TEST_F(CloudChatTest, AFailedChosenFreeModelFallsBackToTheAutomaticOne) {
  struct Case {
    const char* name;
    int second_status;
    const char* outcome;
  };
  // The first request fails with 500 in both cases. When the second fails with 503 the message
  // still says 500, so the chosen model's error is reported and not the automatic one's.
  const Case cases[] = {
      {"the second succeeds", 200, "Svar"},
      {"both fail: the first message counts", 503,
       "OpenRouter er overbelastet eller utilgængelig lige nu (500). Prøv igen om lidt."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    int sent = 0;
    serve([&](const RecordedRequest&) {
      if (++sent == 1) return http_reply(500, R"({"error":{"message":"first"}})");
      return http_reply(c.second_status, R"({"choices":[{"message":{"content":"Svar"}}]})");
    });
    const auto reply = chat(Provider::kOpenRouter, "qwen/qwen3:free");
    const auto all = requests();
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(json::parse(all[0].body)["model"], "qwen/qwen3:free");
    EXPECT_EQ(json::parse(all[1].body)["model"], "openrouter/free");
    if (c.second_status == 200) {
      ASSERT_TRUE(reply.has_value()) << reply.error().message;
      EXPECT_EQ((*reply)["text"], c.outcome);
      // This reply body has no model field, so the record keeps the model that was asked for,
      // though the request that succeeded named openrouter/free.
      EXPECT_EQ((*reply)["model"], "qwen/qwen3:free");
    } else {
      ASSERT_FALSE(reply.has_value());
      EXPECT_EQ(reply.error().message, c.outcome);
    }
    EXPECT_NE(send_log().find(R"("model":"qwen/qwen3:free")"), std::string::npos);
  }
}

TEST_F(CloudChatTest, AnEmptyAnswerOverAllPassesIsAFailure) {
  // The passes hold nothing but blanks, so a status of 200 without any words is reported as an
  // error and not as an empty reply.
  serve([](const RecordedRequest&) {
    return http_reply(200, R"({"content":[{"type":"text","text":"  "}],"stop_reason":"pause_turn"})");
  });
  const auto reply = chat(Provider::kAnthropic, "claude-sonnet-4-5");
  ASSERT_FALSE(reply.has_value());
  EXPECT_EQ(reply.error().message, "Anthropic gav et tomt svar.");
}

TEST_F(CloudChatTest, ModelListsAskWithTheKeyAndOrderTheAnswer) {
  serve([](const RecordedRequest& request) {
    if (request.target.starts_with("/anthropic")) return http_reply(200, R"({"data":[]})");
    return http_reply(200, R"({"data":[{"id":"gpt-4.1","created":1},{"id":"gpt-5","created":2}]})");
  });
  const auto listed = cloud_ai_list_models(service_, Provider::kOpenAi);
  ASSERT_TRUE(listed.has_value()) << listed.error().message;
  // gpt-5 has the later created time, so it moves ahead of gpt-4.1 although the reply has it
  // second.
  EXPECT_EQ(listed->dump(), R"(["gpt-5","gpt-4.1"])");
  EXPECT_EQ(requests().at(0).method, "GET");
  EXPECT_EQ(requests().at(0).target, "/openai/v1/models");

  const auto empty = cloud_ai_list_models(service_, Provider::kAnthropic);
  ASSERT_FALSE(empty.has_value());
  EXPECT_EQ(empty.error().message, "Anthropic returnerede ingen tekstmodeller til denne nøgle.");
  // Neither the listing that succeeded nor the one that failed leaves a send log.
  EXPECT_FALSE(std::filesystem::exists(folder_ / "cloud-ai-audit.jsonl"));
}

}  // namespace
}  // namespace cairn::cloud
