// Cloud chat through the real program: keys in a real gnome-keyring, providers played by a loopback
// server that the program reaches through its address overrides.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "base/json_read.h"
#include "keyring_session.h"
#include "platform/child_process.h"
#include "support/file_text.h"
#include "support/loopback_http_server.h"
#include "support/temp_dir.h"

// POSIX leaves the declaration of environ to the program. SetUp copies the inherited settings from
// it.
extern char** environ;

namespace cairn {
namespace {

using testing::http_reply;
using testing::LoopbackHttpServer;
using testing::RecordedRequest;

constexpr std::string_view kKey = "sk-test-0123456789abcdefghij";

using cairn::testing::read_file;

// Counts the entries of the process's fd folder in /proc. The descriptor the iteration itself
// opens belongs to the test process, so it does not disturb the child's count. If the process is
// gone, the iterator throws.
std::size_t open_descriptors(pid_t pid) {
  std::size_t count = 0;
  for ([[maybe_unused]] const auto& entry :
       std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd")) {
    ++count;
  }
  return count;
}

long resident_kib(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    // From "VmRSS:   20480 kB", substr(6) drops the label, and stol skips the blanks and stops
    // before "kB", giving 20480.
    if (line.starts_with("VmRSS:")) return std::stol(line.substr(6));
  }
  return -1;
}

// A reply that each provider reads as the answer "Svar".
std::string answer_of(std::string_view target) {
  // The prefixes are the paths SetUp puts into the address overrides. What matches none of them,
  // such as /openrouter, gets the last reply.
  if (target.starts_with("/openai")) {
    return R"({"output":[{"type":"message","content":[{"type":"output_text","text":"Svar"}]}]})";
  }
  if (target.starts_with("/anthropic"))
    return R"({"content":[{"type":"text","text":"Svar"}],"stop_reason":"end_turn"})";
  if (target.starts_with("/gemini")) return R"({"candidates":[{"content":{"parts":[{"text":"Svar"}]}}]})";
  // This reply names another model than the openai/gpt-5 that was asked for, so the test can tell
  // that the program reports the model from the reply.
  return R"({"model":"meta/llama:free","choices":[{"message":{"content":"Svar"}}]})";
}

// The expected lists differ from these: gpt-5, with the higher created value, moves ahead of
// gpt-4.1, and c/d is dropped although its value is the highest. The order of the anthropic list
// stays as it is.
std::string model_list_of(std::string_view target) {
  if (target.starts_with("/openai")) return R"({"data":[{"id":"gpt-4.1","created":1},{"id":"gpt-5","created":2}]})";
  if (target.starts_with("/anthropic")) return R"({"data":[{"id":"claude-b"},{"id":"claude-a"}]})";
  if (target.starts_with("/gemini")) {
    return R"({"models":[{"name":"models/gemini-2.0-flash","supportedGenerationMethods":["generateContent"]},)"
           R"({"name":"models/gemini-2.5-flash","supportedGenerationMethods":["generateContent"]}]})";
  }
  return R"({"data":[{"id":"a/b:free","created":1},{"id":"openrouter/free"},{"id":"c/d","created":5}]})";
}

class HeadlessCloudTest : public ::testing::Test {
 protected:
  void SetUp() override {
    CAIRN_SKIP_WITHOUT_TEST_KEYRING();
    // A GET asks for the model list; any other method is taken as a chat. The server must run
    // before the environment is built, which needs its address.
    server_ = std::make_unique<LoopbackHttpServer>([](const RecordedRequest& request) {
      const bool list = request.method == "GET";
      return http_reply(200, list ? model_list_of(request.target) : answer_of(request.target));
    });
    // Our own settings replace the inherited ones: the first of two entries of one name would win.
    std::vector<std::string> environment;
    for (char** entry = environ; *entry != nullptr; ++entry) {
      const std::string_view text(*entry);
      // The = at the end ties a match to the whole name. CAIRN_CLOUD_AI_ has none, so every
      // inherited setting that begins with it is dropped.
      if (!text.starts_with("ASAN_OPTIONS=") && !text.starts_with("XDG_DATA_HOME=") &&
          !text.starts_with("XDG_CONFIG_HOME=") && !text.starts_with("CAIRN_CLOUD_AI_")) {
        environment.emplace_back(text);
      }
    }
    const std::string base = server_->base_url();
    for (const char* provider : {"OPENAI", "ANTHROPIC", "GEMINI", "OPENROUTER"}) {
      std::string lower(provider);
      for (char& c : lower) c = static_cast<char>(std::tolower(c));
      // For OPENAI this sets CAIRN_CLOUD_AI_OPENAI_BASE_URL to the server's address followed by
      // /openai.
      environment.push_back("CAIRN_CLOUD_AI_" + std::string(provider) + "_BASE_URL=" + base + "/" + lower);
    }
    environment.push_back("XDG_DATA_HOME=" + (home_ / "data").string());
    environment.push_back("XDG_CONFIG_HOME=" + (home_ / "config").string());
    // Freed memory is handed back at once, so growth over a long run is real growth.
    environment.push_back("ASAN_OPTIONS=detect_leaks=0:quarantine_size_mb=0");
    auto child = platform::ChildProcess::start({{CAIRN_NOTE_BINARY, "--headless"}, environment});
    // A fatal failure in SetUp keeps GoogleTest from running the test body, which would use the
    // empty input_ and output_.
    ASSERT_TRUE(child.has_value()) << child.error().message;
    child_ = std::make_unique<platform::ChildProcess>(std::move(child).value());
    input_ = child_->take_stdin();
    output_ = child_->take_stdout();
  }

  // Sends one request and waits for its answer, its records in the order they were written.
  ordered_json call(const std::string& cmd, json args) {
    const int id = ++last_id_;
    EXPECT_TRUE(input_->write_all(json{{"id", id}, {"cmd", cmd}, {"args", std::move(args)}}.dump() + "\n"));
    for (;;) {
      auto line = output_->read_line();
      // A failed read or an empty line ends the wait. ADD_FAILURE marks the test, since a null
      // result could also be looked into by the caller without any error.
      if (!line.has_value() || line->empty()) {
        ADD_FAILURE() << "the program ended before answering " << cmd;
        return nullptr;
      }
      // Lines without this id, such as events, are passed over. So is text that is not JSON: with
      // exceptions off it parses to a discarded value, which is no object.
      ordered_json answer = ordered_json::parse(*line, nullptr, false);
      if (answer.is_object() && answer.contains("id") && answer["id"] == id) return answer;
    }
  }

  ordered_json chat(const char* provider, const char* model) {
    // The extra braces around the turn make an array of one object. The empty list is written as
    // json::array() because empty braces would not give an array.
    return call("cloud_ai_chat", {{"provider", provider},
                                  {"model", model},
                                  {"turns", {{{"role", "user"}, {"text", "Hvad?"}}}},
                                  {"attachments", json::array()},
                                  {"web", false},
                                  {"today", ""}});
  }

  std::string send_log() const { return read_file(home_ / "data" / "zur.izavuredo.ravivev" / "cloud-ai-audit.jsonl"); }

  // Members are destroyed in reverse order: the pipes first, then the child, the server and last
  // the folder. Keep the child below the two things it uses.
  testing::TempDir home_;
  std::unique_ptr<LoopbackHttpServer> server_;
  std::unique_ptr<platform::ChildProcess> child_;
  std::optional<platform::PipeWriter> input_;
  std::optional<platform::LineReader> output_;
  int last_id_ = 0;
};

TEST_F(HeadlessCloudTest, KeysLiveInTheKeyringAndAMissingKeySendsNothing) {
  EXPECT_EQ(call("cloud_ai_set_key", {{"provider", "openai"}, {"key", "too short"}})["err"],
            "Det ligner ikke en gyldig API-nøgle.");
  EXPECT_EQ(call("cloud_ai_key_status", {{"provider", "openai"}})["ok"], false);
  const ordered_json missing = chat("openai", "gpt-5");
  EXPECT_EQ(missing["err"], "Der er ikke gemt nogen OpenAI-nøgle. Gem en under AI-nøgle.");
  // A missing key must stop the chat before anything goes out: no request at the server and no
  // line in the send log.
  EXPECT_TRUE(server_->requests().empty());
  EXPECT_EQ(send_log(), "");

  // The key is saved with blanks before it and a newline after it, while the header below must
  // hold the bare key, so the program has to trim it.
  EXPECT_EQ(call("cloud_ai_set_key", {{"provider", "openai"}, {"key", "  " + std::string(kKey) + "\n"}})["ok"],
            nullptr);
  EXPECT_EQ(call("cloud_ai_key_status", {{"provider", "openai"}})["ok"], true);
  EXPECT_EQ(chat("openai", "gpt-5")["ok"]["text"], "Svar");
  EXPECT_NE(send_log().find(R"("model":"gpt-5")"), std::string::npos);
  const auto requests = server_->requests();
  // Guards requests[0] below, and shows that saving a key and asking for its status contact no
  // provider.
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_THAT(requests[0].headers,
              ::testing::Contains(std::pair<std::string, std::string>("Authorization", "Bearer " + std::string(kKey))));

  EXPECT_EQ(call("cloud_ai_clear_key", {{"provider", "openai"}})["ok"], nullptr);
  EXPECT_EQ(call("cloud_ai_clear_key", {{"provider", "openai"}})["ok"], nullptr);
  EXPECT_EQ(call("cloud_ai_key_status", {{"provider", "openai"}})["ok"], false);
  // The log keeps the chat after its key is cleared. The chat refused for want of a key left no
  // record, so there is one and not two.
  const ordered_json tail = call("cloud_ai_audit_tail", {{"limit", 10}})["ok"];
  ASSERT_EQ(tail.size(), 1u);
  EXPECT_EQ(tail[0]["model"], "gpt-5");
}

TEST_F(HeadlessCloudTest, EveryProviderChatsAndListsItsModels) {
  struct Case {
    const char* provider;
    const char* model;
    const char* reply;
    const char* models;
  };
  const Case cases[] = {
      {"openai", "gpt-5",
       R"({"provider":"openai","model":"gpt-5","text":"Svar","webSources":[],"searchSuggestions":null})",
       R"(["gpt-5","gpt-4.1"])"},
      {"anthropic", "claude-sonnet-4-5",
       R"({"provider":"anthropic","model":"claude-sonnet-4-5","text":"Svar","webSources":[],"searchSuggestions":null})",
       R"(["claude-b","claude-a"])"},
      {"gemini", "gemini-2.5-flash",
       R"({"provider":"gemini","model":"gemini-2.5-flash","text":"Svar","webSources":[],"searchSuggestions":null})",
       R"(["gemini-2.5-flash","gemini-2.0-flash"])"},
      {"openrouter", "openai/gpt-5",
       R"({"provider":"openrouter","model":"meta/llama:free","text":"Svar","webSources":[],"searchSuggestions":null})",
       R"(["openrouter/free","a/b:free"])"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.provider);
    ASSERT_EQ(call("cloud_ai_set_key", {{"provider", c.provider}, {"key", kKey}})["ok"], nullptr);
    EXPECT_EQ(chat(c.provider, c.model)["ok"].dump(), c.reply);
    EXPECT_EQ(call("cloud_ai_list_models", {{"provider", c.provider}})["ok"].dump(), c.models);
  }
  // Four providers with one chat and one model list each make 8; saving a key adds none.
  EXPECT_EQ(server_->requests().size(), 8u);
}

TEST_F(HeadlessCloudTest, AThousandChatsLeaveNoDescriptorsOrMemoryBehind) {
  ASSERT_EQ(call("cloud_ai_set_key", {{"provider", "anthropic"}, {"key", kKey}})["ok"], nullptr);
  // Fifty chats first, so that what the program sets up once is already part of the figures that
  // the thousand chats are measured against.
  for (int i = 0; i < 50; ++i) ASSERT_EQ(chat("anthropic", "claude-sonnet-4-5")["ok"]["text"], "Svar");
  const std::size_t descriptors = open_descriptors(child_->pid());
  const long resident = resident_kib(child_->pid());
  for (int i = 0; i < 1000; ++i) ASSERT_EQ(chat("anthropic", "claude-sonnet-4-5")["ok"]["text"], "Svar");
  // The count must match exactly: one descriptor lost per chat would add 1000. Memory may grow by
  // less than 16 MiB, which is about 16 KiB per chat.
  EXPECT_EQ(open_descriptors(child_->pid()), descriptors);
  EXPECT_LT(resident_kib(child_->pid()) - resident, 16 * 1024);
}

}  // namespace
}  // namespace cairn
