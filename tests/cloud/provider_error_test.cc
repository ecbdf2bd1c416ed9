/*
 * Checks the Danish sentence that describe_provider_error builds from a failed reply's provider,
 * status, parsed body and optional wait, together with what the request asked for. Each table row
 * goes through check_errors, which parses the body, makes one call and compares the full sentence.
 * Rows are grouped by rule in order of precedence, and several match more than one rule, so
 * swapping two rules changes an expected text. One table covers OpenAI, Anthropic and OpenRouter
 * and another covers Gemini, whose quota replies come from gemini_quota_reply. Smaller tests cover
 * the host in the privacy text and the wait phrase by itself. The tests share constants but no
 * changing state, and nothing here uses the network.
 */
#include "cloud/provider_error.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace cairn::cloud {
namespace {

// One row: the inputs of a single describe_provider_error call and the exact sentence expected
// back. The tables fill it by position, so inserting a field anywhere but at the end, or moving
// one, shifts the values in the rows below.
struct ErrorCase {
  const char* name;
  Provider provider;
  // A rule can fire on the status alone, as 402 with an empty body does, or on the body alone, as
  // 400 with `authentication_error` does. Rows with a plain 400 therefore show what the body
  // decides by itself.
  std::uint16_t status;
  // The message shown to the user is the first of these that is a text: `error.message`, `error`
  // itself, or a top-level `message`. With `{"error":{"message":5},"message":"m"}` the number is
  // passed over and the sentence ends in `m`. Surrounding spaces are trimmed, and when there is no
  // text the sentence ends in `ukendt fejl`.
  std::string body;  // not JSON gives the null reply
  // The wait in whole seconds, or empty when the reply gave none. The 64-bit type lets a row hold
  // 18446744073709551615, which must be printed in full without wrapping or being read as "no
  // wait".
  std::optional<std::uint64_t> retry;
  // The model that was asked for. It is empty for a request that concerns no single model, such as
  // the model list, and the sentence then shows empty quotes, `«»`.
  std::string model;
  // Gates the rules about searching: the message `Web search is not enabled` leads to the search
  // advice with kOn, but to the plain refusal that quotes it with kOff.
  WebSearch web;
  std::string text;
};

constexpr WebSearch kWeb = WebSearch::kOn;
constexpr WebSearch kNoWeb = WebSearch::kOff;

// Runs each row and carries on after a mismatch, because EXPECT_EQ records a failure without
// leaving the loop. The host defaults to a literal, which lives for the whole program; a caller
// passing something else must keep the characters alive until the call returns, since a
// string_view owns nothing.
void check_errors(const std::vector<ErrorCase>& cases, std::string_view web_host = "openrouter.ai") {
  for (const auto& c : cases) {
    // Puts the row's name into the failure output; otherwise failures from one table would point
    // at the same line with nothing to tell the rows apart.
    SCOPED_TRACE(c.name);
    // The last argument turns exceptions off, so `<html>` or an empty body gives a discarded value
    // instead of ending the test with a throw.
    json reply = json::parse(c.body, nullptr, false);
    // A discarded value is a parse failure marker and not a JSON value. Turning it into null gives
    // describe_provider_error the same input for an unreadable body as for a body that says
    // `null`.
    if (reply.is_discarded()) reply = nullptr;
    const FailedRequest request{.model = c.model, .web = c.web, .openrouter_web_host = web_host};
    EXPECT_EQ(describe_provider_error(c.provider, c.status, reply, c.retry, request), c.text);
  }
}

// The end of the sentence for a refused key, shared by the first rule's rows. It begins with a
// space because the provider's name is put in front, and that name has to be wrapped in
// std::string since two C strings cannot be joined with `+`.
const char* const kKeyRefused =
    " afviste nøglen. Tjek, at du har kopieret hele API-nøglen, eller lav en ny. (Et abonnement som ChatGPT Plus eller "
    "Claude Pro er ikke en API-nøgle.)";

// The first matching rule wins, and rows that fit two rules pin the order. A 429 with
// `insufficient_quota` gives the credit text and not the rate-limit text. An OpenRouter 404 that
// mentions the data policy gives the privacy text and not the one about an unknown model.
// OpenRouter's phrases count for that provider alone: the same `free-models-per-day` from OpenAI
// is merely quoted in the last rule's sentence.
TEST(ProviderError, OpenAiAnthropicAndOpenRouterRulesInOrder) {
  const auto O = Provider::kOpenAi;
  const auto A = Provider::kAnthropic;
  const auto R = Provider::kOpenRouter;
  // Rows that carry a wait but meet an earlier rule, such as 7 with the used-up quota, 3 with the
  // daily limit and 30 with the busy free model, show that those sentences leave the wait out.
  const std::nullopt_t none = std::nullopt;
  // Phrases are found in any letter case, as `INVALID API KEY` and `Credit balance` show, but a
  // phrase may need company: `File not found` does not name a model and so falls through to the
  // last rule. The error's kind is read from `type` or `code`. A `type` that is no text, such as 5
  // or `["x"]`, does not hide the `code` beside it.
  check_errors({
      // 1. The key.
      {"401 with any body", O, 401, "<html>", none, "gpt-5", kNoWeb, std::string("OpenAI") + kKeyRefused},
      {"authentication type", A, 400, R"({"error":{"type":"authentication_error","message":"x"}})", none, "c", kNoWeb,
       std::string("Anthropic") + kKeyRefused},
      {"incorrect key phrase", R, 400,
       R"({"error":{"message":"Incorrect API key provided","type":"invalid_request_error","code":"invalid_api_key"}})",
       none, "a:free", kNoWeb, std::string("OpenRouter") + kKeyRefused},
      {"invalid key phrase in capitals", O, 400, R"({"error":{"message":"INVALID API KEY"}})", none, "gpt-5", kNoWeb,
       std::string("OpenAI") + kKeyRefused},
      // 2. Credit.
      {"credit balance with a capital", A, 400,
       R"({"error":{"type":"invalid_request_error","message":"Your Credit balance is too low"}})", none, "c", kNoWeb,
       "Der er ingen kredit tilbage på din Anthropic-konto. Fyld op hos Anthropic. API-forbrug betales for sig, ved "
       "siden af et eventuelt abonnement."},
      {"429 with insufficient_quota code", O, 429,
       R"({"error":{"message":"You exceeded your current quota","type":5,"code":"insufficient_quota"}})", 7, "gpt-5",
       kNoWeb,
       "Der er ingen kredit tilbage på din OpenAI-konto. Fyld op hos OpenAI. API-forbrug betales for sig, ved siden "
       "af et eventuelt abonnement."},
      {"402", R, 402, "", none, "a:free", kNoWeb,
       "Der er ingen kredit tilbage på din OpenRouter-konto. Fyld op hos OpenRouter. API-forbrug betales for sig, ved "
       "siden af et eventuelt abonnement."},
      // 3. OpenRouter's free models.
      {"data policy before model not found", R, 404,
       R"({"error":{"message":"No endpoints found matching your data policy"}})", none, "a:free", kNoWeb,
       "OpenRouters gratis modeller skal slås til i din konto: åbn openrouter.ai/settings/privacy, og tillad gratis "
       "modeller (deres udbydere må gemme det, du sender). Prøv så igen."},
      {"free models per day", R, 429, R"({"error":{"message":"Rate limit exceeded: free-models-per-day","code":429}})",
       3, "a:free", kNoWeb,
       "Du har brugt dagens gratis spørgsmål hos OpenRouter (50 om dagen på en konto uden købt kredit). Prøv igen i "
       "morgen — eller brug din egen nøgle til OpenAI, Claude eller Gemini."},
      {"free models per minute", R, 429, R"({"error":{"message":"Rate limit exceeded: free-models-per-min."}})", none,
       "a:free", kNoWeb,
       "Det var mange spørgsmål på kort tid (OpenRouter tillader 20 gratis i minuttet). Vent et øjeblik, og prøv "
       "igen."},
      {"any 429 is the busy free model", R, 429, "", 30, "a:free", kNoWeb,
       "Den gratis model er travl lige nu. Prøv igen om lidt — eller vælg «Automatisk: bedste gratis model» under "
       "AI-nøgle."},
      {"rate-limited upstream", R, 400, R"({"error":{"message":"vendor/m:free is temporarily Rate-limited upstream"}})",
       none, "a:free", kNoWeb,
       "Den gratis model er travl lige nu. Prøv igen om lidt — eller vælg «Automatisk: bedste gratis model» under "
       "AI-nøgle."},
      {"OpenRouter phrases mean nothing for OpenAI", O, 400, R"({"error":{"message":"free-models-per-day"}})", none,
       "gpt-5", kNoWeb, "OpenAI afviste forespørgslen (400): free-models-per-day"},
      // 4. Web search.
      {"web search not enabled", A, 400, R"({"error":{"message":"Web search is not enabled for this organization"}})",
       none, "c", kWeb,
       "Web-søgning er ikke slået til for din Anthropic-konto. Slå den til i Anthropics konsol, eller spørg uden "
       "globus-knappen."},
      {"web search phrase without web", O, 400, R"({"error":{"message":"Web search is not enabled"}})", none, "gpt-5",
       kNoWeb, "OpenAI afviste forespørgslen (400): Web search is not enabled"},
      // 5. The model.
      {"404 of a model list", O, 404, R"({"error":{"message":"Not found"}})", none, "", kNoWeb,
       "«» findes ikke, eller din nøgle har ikke adgang til den. Vælg en anden model under AI-nøgle."},
      {"not_found_error type", A, 400, R"({"type":"error","error":{"type":"not_found_error","message":"model: x"}})",
       none, "claude-x", kNoWeb,
       "«claude-x» findes ikke, eller din nøgle har ikke adgang til den. Vælg en anden model under AI-nøgle."},
      {"model_not_found code", O, 400, R"({"error":{"code":"model_not_found","message":"m"}})", none, "gpt-9", kNoWeb,
       "«gpt-9» findes ikke, eller din nøgle har ikke adgang til den. Vælg en anden model under AI-nøgle."},
      {"model does not exist", O, 400, R"({"error":{"message":"The Model `gpt-9` does not exist"}})", none, "gpt-9",
       kNoWeb, "«gpt-9» findes ikke, eller din nøgle har ikke adgang til den. Vælg en anden model under AI-nøgle."},
      {"not found without the word model", O, 400, R"({"error":{"message":"File not found"}})", none, "gpt-5", kNoWeb,
       "OpenAI afviste forespørgslen (400): File not found"},
      // 6. Size.
      {"413", A, 413, "", none, "c", kNoWeb,
       "Spørgsmålet med det vedhæftede er for stort. Vedhæft mindre tekst, og prøv igen."},
      {"request_too_large type", A, 400, R"({"error":{"type":"request_too_large"}})", none, "c", kNoWeb,
       "Spørgsmålet med det vedhæftede er for stort. Vedhæft mindre tekst, og prøv igen."},
      // 7. Rate limits.
      {"429 with Retry-After 7", O, 429, "{}", 7, "gpt-5", kNoWeb,
       "OpenAI siger, at der er sendt for mange forespørgsler lige nu. Vent 7 sekunder, og prøv igen."},
      {"429 with Retry-After 1", A, 429, "{}", 1, "c", kNoWeb,
       "Anthropic siger, at der er sendt for mange forespørgsler lige nu. Vent 1 sekunder, og prøv igen."},
      {"429 without Retry-After", O, 429, "{}", none, "gpt-5", kNoWeb,
       "OpenAI siger, at der er sendt for mange forespørgsler lige nu. Vent et øjeblik, og prøv igen."},
      {"saturated Retry-After", O, 429, "{}", 18446744073709551615u, "gpt-5", kNoWeb,
       "OpenAI siger, at der er sendt for mange forespørgsler lige nu. Vent 18446744073709551615 sekunder, og prøv "
       "igen."},
      {"rate_limit_error type when type is not a text", A, 400, R"({"error":{"type":["x"],"code":"rate_limit_error"}})",
       none, "c", kNoWeb,
       "Anthropic siger, at der er sendt for mange forespørgsler lige nu. Vent et øjeblik, og prøv igen."},
      // 8. Access.
      {"403", A, 403, "", none, "claude-x", kNoWeb,
       "Din Anthropic-nøgle har ikke adgang til «claude-x». Vælg en anden model under AI-nøgle."},
      {"permission_error type", O, 400, R"({"error":{"type":"permission_error"}})", none, "gpt-5", kNoWeb,
       "Din OpenAI-nøgle har ikke adgang til «gpt-5». Vælg en anden model under AI-nøgle."},
      // 9. Overload.
      {"529 overloaded", A, 529, R"({"type":"error","error":{"type":"overloaded_error","message":"Overloaded"}})", none,
       "c", kNoWeb, "Anthropic er overbelastet eller utilgængelig lige nu (529). Prøv igen om lidt."},
      {"502 with an HTML page", O, 502, "<html><body>Bad gateway</body></html>", none, "gpt-5", kNoWeb,
       "OpenAI er overbelastet eller utilgængelig lige nu (502). Prøv igen om lidt."},
      {"overloaded_error type below 500", R, 400, R"({"error":{"type":"overloaded_error"}})", none, "a:free", kNoWeb,
       "OpenRouter er overbelastet eller utilgængelig lige nu (400). Prøv igen om lidt."},
      // 10. The provider's own message.
      {"418 with an empty body", O, 418, "", none, "gpt-5", kNoWeb, "OpenAI afviste forespørgslen (418): ukendt fejl"},
      {"301 with a location", R, 301, "", none, "a:free", kNoWeb,
       "OpenRouter afviste forespørgslen (301): ukendt fejl"},
      {"top-level message, trimmed", O, 400, R"({"message":"  Øv  "})", none, "gpt-5", kNoWeb,
       "OpenAI afviste forespørgslen (400): Øv"},
      {"error as a text", A, 400, R"({"error":"plain failure"})", none, "c", kNoWeb,
       "Anthropic afviste forespørgslen (400): plain failure"},
      {"message of another type falls through", O, 400, R"({"error":{"message":5},"message":"m"})", none, "gpt-5",
       kNoWeb, "OpenAI afviste forespørgslen (400): m"},
      {"error as a list", O, 400, R"({"error":["x"]})", none, "gpt-5", kNoWeb,
       "OpenAI afviste forespørgslen (400): ukendt fejl"},
      {"braces in the message stay", O, 400, R"({"error":{"message":"bad {model} and {status}"}})", none, "gpt-5",
       kNoWeb, "OpenAI afviste forespørgslen (400): bad {model} and {status}"},
  });
}

// The host in the privacy advice comes from the request and is followed by `/settings/privacy`; a
// host fixed in the sentence would fail here. The two words `data policy` are enough to select the
// rule, even though the 404 would otherwise mean an unknown model.
TEST(ProviderError, OpenRouterPrivacyPageNamesTheWebHost) {
  check_errors({{"own web host", Provider::kOpenRouter, 404, R"({"error":{"message":"data policy"}})", std::nullopt,
                 "a:free", kNoWeb,
                 "OpenRouters gratis modeller skal slås til i din konto: åbn router.test/settings/privacy, og tillad "
                 "gratis modeller (deres udbydere må gemme det, du sender). Prøv så igen."}},
               "router.test");
}

// Gemini's quota reply, with what varies between cases put in.
std::string gemini_quota_reply(std::string status_text, std::string details) {
  // Both arguments are pasted in unescaped: status_text lands between quotes, and details must be
  // a complete JSON value such as `[]`. A slip in either makes the body unparsable, and the row
  // would then quietly run with a null reply. The spaces around `Quota exceeded` let rows that
  // quote the message check that it is trimmed.
  return R"({"error":{"code":429,"message":" Quota exceeded ","status":")" + status_text + R"(","details":)" + details +
         "}}";
}

// Holds a daily quota of 50 and a retry delay of 37 seconds in one reply. The daily limit wins, so
// no row using it mentions 37 seconds. The violation also names its own model, and that name is
// shown even when the request asked for `gemini-x`.
const char* const kFreeTierDayQuota =
    R"([{"@type":"type.googleapis.com/google.rpc.QuotaFailure","violations":[{"quotaMetric":"generativelanguage.googleapis.com/generate_content_free_tier_requests","quotaId":"GenerateRequestsPerDayPerProjectPerModel-FreeTier","quotaDimensions":{"model":"gemini-2.5-pro"},"quotaValue":"50"}]},{"@type":"type.googleapis.com/google.rpc.RetryInfo","retryDelay":"37s"}])";

// A reply counts as a quota reply through status 429 or through `RESOURCE_EXHAUSTED` with another
// status. Within those, the rows fix an order: the advice about searching with a free key comes
// before the zero limit, the zero limit before the daily limit, and the daily limit before the
// retry delay. The text quoting Google's own message is what remains when none of the more
// specific ones fit.
TEST(ProviderError, GeminiRulesInOrder) {
  const auto G = Provider::kGemini;
  // One Gemini row passes a header wait, 5, and still expects `et minut`: for this provider the
  // seconds come from the `retryDelay` in the body.
  const std::nullopt_t none = std::nullopt;
  // Expected when a search with `gemini-2.5-pro` looks like it was made with a free key: a
  // free-tier metric, a limit of 0, a metric naming search grounding, or a reply with no details.
  // With `gemini-2.5-flash-lite`, one of the models the sentence recommends, the same free-tier
  // reply gives the daily-limit text instead.
  const std::string web_free_key =
      "«gemini-2.5-pro» kan ikke søge på nettet med en gratis nøgle. Søgning på nettet kræver, at du slår betaling til "
      "i Google AI Studio — kun nøgler, der stadig har adgang til «gemini-2.5-flash» eller «gemini-2.5-flash-lite», "
      "kan søge gratis.";
  // Reached through the `UNAUTHENTICATED` status or a phrase about the key in the message, with
  // 400 as well as 401. The status word outweighs the message, so `UNAUTHENTICATED` with the
  // message `Quota` still ends here.
  const std::string invalid_key = "API-nøglen er ikke gyldig. Gem en ny under Sky-indstillinger.";
  // Details are read leniently. An entry is recognised with the long type prefix or just `x.` in
  // front, and a QuotaFailure with an empty list is skipped in favour of the next one.
  // `quotaValue` may be a number or a text; -1 counts as unknown, so the sentence drops its
  // parenthesis with the limit. The first RetryInfo counts and fractions round up: `1.5s` followed
  // by `9s` gives 2 seconds. A violation that is not an object still proves that details exist, so
  // the free-key advice does not apply.
  check_errors({
      // Quota rules.
      {"free key searching with pro", G, 429, gemini_quota_reply("RESOURCE_EXHAUSTED", kFreeTierDayQuota), none,
       "gemini-2.5-pro", kWeb, web_free_key},
      {"no details counts as a free key", G, 429, "{}", none, "gemini-2.5-pro", kWeb, web_free_key},
      {"free-tier day quota without web", G, 429, gemini_quota_reply("RESOURCE_EXHAUSTED", kFreeTierDayQuota), none,
       "gemini-x", kNoWeb,
       "Dagens gratis kvote for «gemini-2.5-pro» er brugt op (50 om dagen). Den nulstilles kl. 9 dansk tid. Vælg en "
       "anden model, eller vent."},
      {"searching flash with a free key", G, 429, gemini_quota_reply("RESOURCE_EXHAUSTED", kFreeTierDayQuota), none,
       "gemini-2.5-flash-lite", kWeb,
       "Dagens gratis kvote for «gemini-2.5-pro» er brugt op (50 om dagen). Den nulstilles kl. 9 dansk tid. Vælg en "
       "anden model, eller vent."},
      {"zero quota as a number", G, 429,
       gemini_quota_reply(
           "",
           R"([{"@type":"x.QuotaFailure","violations":[{"quotaValue":0,"quotaId":"PerDay","quotaDimensions":{"model":"gemini-2.5-pro"}}]}])"),
       none, "gemini-x", kNoWeb,
       "«gemini-2.5-pro» er ikke med i din gratis kvote (grænsen er 0). Vælg en anden model, eller slå betaling til i "
       "Google AI Studio."},
      {"zero quota while searching is the web rule", G, 429,
       gemini_quota_reply("", R"([{"@type":"x.QuotaFailure","violations":[{"quotaValue":"0"}]}])"), none,
       "gemini-2.5-pro", kWeb, web_free_key},
      {"day quota without a value, request's model", G, 429,
       gemini_quota_reply(
           "",
           R"([{"@type":"x.QuotaFailure","violations":[{"quotaId":"RequestsPerDay","quotaDimensions":{"model":""}}]}])"),
       none, "gemini-x", kNoWeb,
       "Dagens gratis kvote for «gemini-x» er brugt op. Den nulstilles kl. 9 dansk tid. Vælg en anden model, eller "
       "vent."},
      {"retry delay", G, 429,
       gemini_quota_reply("", R"([{"@type":"type.googleapis.com/google.rpc.RetryInfo","retryDelay":"37s"}])"), none,
       "gemini-2.5-flash", kNoWeb,
       "For mange forespørgsler til «gemini-2.5-flash» lige nu. Vent 37 sekunder, og prøv igen."},
      {"fractional retry delay", G, 429,
       gemini_quota_reply("",
                          R"([{"@type":"x.RetryInfo","retryDelay":"1.5s"},{"@type":"x.RetryInfo","retryDelay":"9s"}])"),
       none, "gemini-2.5-flash", kNoWeb,
       "For mange forespørgsler til «gemini-2.5-flash» lige nu. Vent 2 sekunder, og prøv igen."},
      {"per-minute quota ignores Retry-After", G, 429,
       gemini_quota_reply(
           "",
           R"([{"@type":"x.QuotaFailure","violations":[{"quotaId":"RequestsPerMinute","quotaValue":"1000","quotaMetric":"requests"}]}])"),
       5, "gemini-2.5-pro", kWeb, "For mange forespørgsler til «gemini-2.5-pro» lige nu. Vent et minut, og prøv igen."},
      {"paid quota, nothing known", G, 429,
       gemini_quota_reply("", R"([{"@type":"x.QuotaFailure","violations":[{"quotaId":"Tokens","quotaValue":"9"}]}])"),
       none, "gemini-2.5-pro", kWeb,
       "Googles kvote for «gemini-2.5-pro» er brugt op. Vælg en anden model, vent lidt, eller slå betaling til i "
       "Google "
       "AI Studio. (Google: Quota exceeded)"},
      {"resource exhausted with another status", G, 400, gemini_quota_reply("RESOURCE_EXHAUSTED", "[]"), none,
       "gemini-2.5-flash", kNoWeb,
       "Googles kvote for «gemini-2.5-flash» er brugt op. Vælg en anden model, vent lidt, eller slå betaling til i "
       "Google AI Studio. (Google: Quota exceeded)"},
      {"a quota failure without violations is none", G, 429,
       gemini_quota_reply(
           "",
           R"([{"@type":"x.QuotaFailure","violations":[]},{"@type":"x.QuotaFailure","violations":[{"quotaId":"PerDay","quotaValue":250,"quotaMetric":"Tokens"}]}])"),
       none, "gemini-2.5-pro", kWeb,
       "Dagens gratis kvote for «gemini-2.5-pro» er brugt op (250 om dagen). Den nulstilles kl. 9 dansk tid. Vælg en "
       "anden model, eller vent."},
      {"quota values that are no whole number >= 0", G, 429,
       gemini_quota_reply("", R"([{"@type":"x.QuotaFailure","violations":[{"quotaId":"PerDay","quotaValue":-1}]}])"),
       none, "gemini-2.5-pro", kNoWeb,
       "Dagens gratis kvote for «gemini-2.5-pro» er brugt op. Den nulstilles kl. 9 dansk tid. Vælg en anden model, "
       "eller vent."},
      {"metric letter case does not matter", G, 429,
       gemini_quota_reply(
           "", R"([{"@type":"x.QuotaFailure","violations":[{"quotaMetric":"Search_Grounding","quotaValue":"5"}]}])"),
       none, "gemini-2.5-pro", kWeb, web_free_key},
      {"violation that is not an object", G, 429,
       gemini_quota_reply("", R"([{"@type":"x.QuotaFailure","violations":[5]}])"), none, "gemini-2.5-pro", kWeb,
       "Googles kvote for «gemini-2.5-pro» er brugt op. Vælg en anden model, vent lidt, eller slå betaling til i "
       "Google "
       "AI Studio. (Google: Quota exceeded)"},
      {"details of another type", G, 429, R"({"error":{"details":{"@type":"x.RetryInfo"},"message":7}})", none,
       "gemini-2.5-flash", kNoWeb,
       "Googles kvote for «gemini-2.5-flash» er brugt op. Vælg en anden model, vent lidt, eller slå betaling til i "
       "Google AI Studio. (Google: ukendt fejl)"},
      // The other rules.
      {"unauthenticated", G, 401, R"({"error":{"status":"UNAUTHENTICATED","message":"x"}})", none, "g", kNoWeb,
       invalid_key},
      {"unauthenticated with another status", G, 400, R"({"error":{"status":"UNAUTHENTICATED","message":"Quota"}})",
       none, "g", kNoWeb, invalid_key},
      {"key not valid in any letter case", G, 400,
       R"({"error":{"code":400,"message":"API Key not valid. Please pass a valid API key.","status":"INVALID_ARGUMENT"}})",
       none, "g", kNoWeb, invalid_key},
      {"API_KEY_INVALID reason in the message", G, 400, R"({"error":{"message":"reason: API_KEY_INVALID"}})", none, "g",
       kNoWeb, invalid_key},
      {"location", G, 400, R"({"error":{"message":"User location is not supported for the API use."}})", none, "g",
       kNoWeb, "Googles Gemini API kan ikke bruges fra din placering."},
      {"grounding refused while searching", G, 400, R"({"error":{"message":"Search Grounding is not supported."}})",
       none, "gemini-2.0-pro", kWeb,
       "«gemini-2.0-pro» kan ikke søge på nettet. Med en ny, gratis nøgle kræver søgning på nettet, at du slår "
       "betaling "
       "til i Google AI Studio."},
      {"tool phrase without web", G, 400, R"({"error":{"message":"Tool use is not supported."}})", none,
       "gemini-2.0-pro", kNoWeb, "Gemini afviste forespørgslen (400): Tool use is not supported."},
      {"404", G, 404, "", none, "gemini-1.0", kNoWeb,
       "«gemini-1.0» findes ikke længere eller er ikke tilgængelig for din nøgle. Vælg en anden model."},
      {"NOT_FOUND status", G, 400, R"({"error":{"status":"NOT_FOUND"}})", none, "g", kNoWeb,
       "«g» findes ikke længere eller er ikke tilgængelig for din nøgle. Vælg en anden model."},
      {"no longer available", G, 400, R"({"error":{"message":"Model is No Longer Available"}})", none, "g", kNoWeb,
       "«g» findes ikke længere eller er ikke tilgængelig for din nøgle. Vælg en anden model."},
      {"403", G, 403, "", none, "g", kNoWeb,
       "Nøglen har ikke adgang til Gemini API'et. Tjek nøglen i Google AI Studio."},
      {"PERMISSION_DENIED status", G, 400, R"({"error":{"status":"PERMISSION_DENIED"}})", none, "g", kNoWeb,
       "Nøglen har ikke adgang til Gemini API'et. Tjek nøglen i Google AI Studio."},
      {"503", G, 503, "", none, "g", kNoWeb,
       "Gemini er overbelastet eller utilgængelig lige nu (503). Prøv igen om lidt."},
      {"otherwise the message", G, 400, R"({"error":{"message":" Bad  request "}})", none, "g", kNoWeb,
       "Gemini afviste forespørgslen (400): Bad  request"},
      {"otherwise without a message", G, 400, R"([1,2])", none, "g", kNoWeb,
       "Gemini afviste forespørgslen (400): ukendt fejl"},
  });
}

// The number is followed by `sekunder` whatever its value, 1 included. The fallback is the
// caller's choice, which is how one sentence can say `et minut` and another `et øjeblik`.
TEST(RetryWaitText, SecondsOrTheFallback) {
  EXPECT_EQ(retry_wait_text(1, "et minut"), "1 sekunder");
  // Zero is a known wait and differs from no wait at all. Code that tested the number instead of
  // whether the optional holds one would return `et minut` here.
  EXPECT_EQ(retry_wait_text(0, "et minut"), "0 sekunder");
  EXPECT_EQ(retry_wait_text(std::nullopt, "et øjeblik"), "et øjeblik");
}

}  // namespace
}  // namespace cairn::cloud
