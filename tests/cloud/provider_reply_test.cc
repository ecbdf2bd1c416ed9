#include "cloud/provider_reply.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace cairn::cloud {
namespace {

struct ReplyCase {
  const char* name;
  Provider provider;
  std::string reply;
  // Either the failure text, or what the reply gives.
  std::optional<std::string> error;
  ProviderReply parsed = {};
};

void check_replies(const std::vector<ReplyCase>& cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const json reply = json::parse(c.reply);
    const Result<ProviderReply> parsed = parse_provider_reply(c.provider, reply);
    if (c.error.has_value()) {
      ASSERT_FALSE(parsed.has_value());
      EXPECT_EQ(parsed.error().message, *c.error);
    } else {
      ASSERT_TRUE(parsed.has_value()) << parsed.error().message;
      EXPECT_EQ(parsed->text, c.parsed.text);
      EXPECT_EQ(parsed->sources, c.parsed.sources);
      EXPECT_EQ(parsed->search_suggestions, c.parsed.search_suggestions);
      EXPECT_EQ(parsed->paused, c.parsed.paused);
    }
  }
}

TEST(ProviderReply, OpenAi) {
  check_replies({
      {"web search then a message",
       Provider::kOpenAi,
       R"({"status":"completed","output":[{"type":"web_search_call"},{"type":"message","content":[{"type":"output_text","text":"Svar","annotations":[{"type":"url_citation","title":"A","url":"https://a.test/"},{"type":"file_citation","title":"F","url":"https://f.test/"}]}]}]})",
       std::nullopt,
       {.text = "Svar", .sources = {{.n = 1, .title = "A", .url = "https://a.test/"}}}},
      {"two messages join without separator",
       Provider::kOpenAi,
       R"({"output":[{"type":"message","content":[{"type":"output_text","text":" Sv"}]},{"type":"message","content":[{"type":"output_text","text":"ar\n"}]}]})",
       std::nullopt,
       {.text = "Svar"}},
      {"refusal", Provider::kOpenAi,
       R"({"output":[{"type":"message","content":[{"type":"refusal","refusal":"Nej"}]}]})",
       "OpenAI afviste at svare: Nej"},
      {"refusal after text drops the text", Provider::kOpenAi,
       R"({"output":[{"type":"message","content":[{"type":"output_text","text":"Svar"},{"type":"refusal","refusal":"Nej"}]}]})",
       "OpenAI afviste at svare: Nej"},
      {"refusal that is not a text", Provider::kOpenAi,
       R"({"output":[{"type":"message","content":[{"type":"refusal","refusal":7}]}]})", "OpenAI afviste at svare: "},
      {"cut off", Provider::kOpenAi,
       R"({"status":"incomplete","incomplete_details":{"reason":"max_output_tokens"},"output":[]})",
       "OpenAI stoppede, før svaret var skrevet (max_output_tokens). Prøv igen, eller stil et kortere spørgsmål."},
      {"cut off without a reason", Provider::kOpenAi, R"({"status":"incomplete","output":[]})",
       "OpenAI stoppede, før svaret var skrevet (ukendt årsag). Prøv igen, eller stil et kortere spørgsmål."},
      {"cut off with a text",
       Provider::kOpenAi,
       R"({"status":"incomplete","output":[{"type":"message","content":[{"type":"output_text","text":"Halvt"}]}]})",
       std::nullopt,
       {.text = "Halvt"}},
      {"empty", Provider::kOpenAi, R"({"status":"completed","output":[{"type":"reasoning"}]})",
       "OpenAI gav et tomt svar."},
  });
}

TEST(ProviderReply, Anthropic) {
  check_replies({
      {"text with citations",
       Provider::kAnthropic,
       R"({"model":"claude-x","stop_reason":"end_turn","content":[{"type":"text","text":"Svar","citations":[{"title":"B","url":"https://b.test/"}]}]})",
       std::nullopt,
       {.text = "Svar", .sources = {{.n = 1, .title = "B", .url = "https://b.test/"}}}},
      {"paused with only a tool call",
       Provider::kAnthropic,
       R"({"stop_reason":"pause_turn","content":[{"type":"server_tool_use","id":"t1","name":"web_search","input":{"query":"q"}}]})",
       std::nullopt,
       {.text = "", .paused = true}},
      {"tool call only, finished", Provider::kAnthropic,
       R"({"stop_reason":"end_turn","content":[{"type":"server_tool_use","id":"t1"}]})", "Anthropic gav et tomt svar."},
      {"refusal", Provider::kAnthropic, R"({"stop_reason":"refusal","content":[]})",
       "Anthropic afviste at svare på det."},
      {"refusal with text keeps the text",
       Provider::kAnthropic,
       R"({"stop_reason":"refusal","content":[{"type":"text","text":"Delvist"}]})",
       std::nullopt,
       {.text = "Delvist"}},
  });
}

TEST(ProviderReply, Gemini) {
  check_replies({
      {"parts, grounding and suggestions",
       Provider::kGemini,
       R"({"candidates":[{"content":{"parts":[{"text":"Sv"},{"inlineData":{}},{"text":"ar"}]},"groundingMetadata":{"groundingChunks":[{"retrievedContext":{}},{"web":{"title":"C","uri":"https://c.test/"}}],"searchEntryPoint":{"renderedContent":"<div>chips</div>\n"}}}]})",
       std::nullopt,
       {.text = "Svar",
        .sources = {{.n = 1, .title = "C", .url = "https://c.test/"}},
        .search_suggestions = "<div>chips</div>\n"}},
      {"blocked", Provider::kGemini, R"({"promptFeedback":{"blockReason":"SAFETY"}})",
       "Gemini blokerede forespørgslen (SAFETY)."},
      {"blocked even with candidates", Provider::kGemini,
       R"({"promptFeedback":{"blockReason":"OTHER"},"candidates":[{"content":{"parts":[{"text":"Svar"}]}}]})",
       "Gemini blokerede forespørgslen (OTHER)."},
      {"block reason of another type",
       Provider::kGemini,
       R"({"promptFeedback":{"blockReason":1},"candidates":[{"content":{"parts":[{"text":"Svar"}]}}]})",
       std::nullopt,
       {.text = "Svar"}},
      {"blank suggestions",
       Provider::kGemini,
       R"({"candidates":[{"content":{"parts":[{"text":"Svar"}]},"groundingMetadata":{"searchEntryPoint":{"renderedContent":" \n "}}}]})",
       std::nullopt,
       {.text = "Svar"}},
      {"only the first candidate counts", Provider::kGemini,
       R"({"candidates":[{"finishReason":"SAFETY"},{"content":{"parts":[{"text":"Svar"}]}}]})",
       "Gemini gav et tomt svar."},
  });
}

TEST(ProviderReply, OpenRouter) {
  check_replies({
      {"thinking and citations",
       Provider::kOpenRouter,
       R"({"model":"vendor/m:free","choices":[{"message":{"content":"<think>x</think>Svar","annotations":[{"type":"url_citation","url_citation":{"title":"D","url":"https://d.test/"}},{"type":"file","url_citation":{"title":"E","url":"https://e.test/"}}]}}]})",
       std::nullopt,
       {.text = "Svar", .sources = {{.n = 1, .title = "D", .url = "https://d.test/"}}}},
      {"only thinking", Provider::kOpenRouter, R"({"choices":[{"message":{"content":"<think>b</think>"}}]})",
       "OpenRouter gav et tomt svar."},
      {"content null", Provider::kOpenRouter, R"({"choices":[{"message":{"content":null}}]})",
       "OpenRouter gav et tomt svar."},
      {"content a list", Provider::kOpenRouter, R"({"choices":[{"message":{"content":[{"text":"Svar"}]}}]})",
       "OpenRouter gav et tomt svar."},
  });
}

TEST(ProviderReply, HostileRepliesEndInTheEmptyAnswerText) {
  std::string deep(100000, '[');
  deep.append(100000, ']');
  std::string deep_member = R"({"choices":[{"message":{"content":)";
  deep_member.append(50000, '[');
  deep_member.append(50000, ']');
  deep_member.append("}}]}");
  check_replies({
      {"deep nesting", Provider::kOpenAi, deep, "OpenAI gav et tomt svar."},
      {"deep nesting where the text belongs", Provider::kOpenRouter, deep_member, "OpenRouter gav et tomt svar."},
      {"a number where a list belongs", Provider::kAnthropic, R"({"content":5,"stop_reason":"end_turn"})",
       "Anthropic gav et tomt svar."},
      {"an object where a list belongs", Provider::kGemini, R"({"candidates":{"0":{"content":{"parts":[]}}}})",
       "Gemini gav et tomt svar."},
      {"a number as text", Provider::kOpenAi,
       R"({"status":"incomplete","output":[{"type":"message","content":[{"type":"output_text","text":5}]}]})",
       "OpenAI stoppede, før svaret var skrevet (ukendt årsag). Prøv igen, eller stil et kortere spørgsmål."},
      {"a reason of another type", Provider::kOpenAi,
       R"({"status":"incomplete","incomplete_details":{"reason":["x"]}})",
       "OpenAI stoppede, før svaret var skrevet (ukendt årsag). Prøv igen, eller stil et kortere spørgsmål."},
      {"citations of other types",
       Provider::kAnthropic,
       R"({"content":[{"type":"text","text":"Svar","citations":[5,{"title":7,"url":"https://x.test/"},{"url":["https://y.test/"]}]}]})",
       std::nullopt,
       {.text = "Svar", .sources = {{.n = 1, .title = "Kilde", .url = "https://x.test/"}}}},
      {"annotations not a list",
       Provider::kOpenRouter,
       R"({"choices":[{"message":{"content":"Svar","annotations":{"type":"url_citation"}}}]})",
       std::nullopt,
       {.text = "Svar"}},
      {"a text reply", Provider::kGemini, R"("Svar")", "Gemini gav et tomt svar."},
  });
}

TEST(ThinkingBlocks, AreRemovedByTheirExactMarks) {
  const struct {
    const char* content;
    const char* text;
  } cases[] = {
      {"x</think>y", "y"},
      {"a<think>b</think>c", "ac"},
      {"a<think>b", "a"},
      {"<think>b</think>", ""},
      {"a</think>b<think>c</think>d", "bd"},
      {"a</think>b</think>c", "b</think>c"},
      {"a<think>x</think>b</think>c", "ab</think>c"},
      {"a<think>b<think>c</think>d", "ad"},
      {"<THINK>x</THINK>y", "<THINK>x</THINK>y"},
      {"uden", "uden"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.content);
    EXPECT_EQ(remove_thinking_blocks(c.content), c.text);
  }
}

}  // namespace
}  // namespace cairn::cloud
