/*
 * Turns a Gemini error reply into one message for the user. describe_gemini_error tries its rules
 * from the most specific to the most general and returns at the first match. Quota errors go
 * through read_gemini_error_details, which collects the quota violation and the retry delay from
 * the typed details, and then describe_quota, which chooses among the quota texts. Missing or
 * mistyped members count as absent, so even an empty reply gives a message.
 */
#include "cloud/gemini_error.h"

#include "base/text.h"
#include "cloud/json_path.h"
#include "cloud/messages.h"
#include "cloud/provider_error.h"
#include "cloud/retry_delay.h"

namespace cairn::cloud {
namespace {

bool contains(std::string_view text, std::string_view phrase) { return text.find(phrase) != std::string_view::npos; }

// The detail's "@type" is a string that ends with `suffix`.
bool detail_has_type(const json& detail, std::string_view suffix) {
  const std::optional<std::string_view> type = find_string(detail, {"@type"});
  return type.has_value() && type->ends_with(suffix);
}

// Both "0" and the number 0 come out as "0", which lets later rules compare text only. Negative
// numbers and fractions count as absent.
std::optional<std::string> quota_value_text(const json& violation) {
  const json* value = find_value(violation, {"quotaValue"});
  if (value == nullptr) return std::nullopt;
  if (value->is_string()) return value->get<std::string>();
  if (value->is_number_unsigned()) return std::to_string(value->get<std::uint64_t>());
  // Reached only by numbers stored as signed, since the line above takes the unsigned ones.
  if (value->is_number_integer() && value->get<std::int64_t>() >= 0) return std::to_string(value->get<std::int64_t>());
  return std::nullopt;
}

GeminiQuotaFailure read_violation(const json& violation) {
  GeminiQuotaFailure failure;
  failure.quota_id = string_or_empty(violation, {"quotaId"});
  // Lower-cased because is_free_key looks for lower-case words; the id keeps its case for the
  // "PerDay" and "PerMinute" tests.
  failure.quota_metric = to_lower(string_or_empty(violation, {"quotaMetric"}));
  failure.quota_value = quota_value_text(violation);
  const std::optional<std::string_view> model = find_string(violation, {"quotaDimensions", "model"});
  if (model.has_value() && !model->empty()) failure.quota_model = std::string(*model);
  return failure;
}

// A guess from the quota alone: without a violation the key is taken to be free, and so is one
// with a limit of 0 or a metric naming free use, search or grounding.
bool is_free_key(const std::optional<GeminiQuotaFailure>& quota) {
  if (!quota.has_value()) return true;
  if (quota->quota_value == "0") return true;
  return contains(quota->quota_metric, "free") || contains(quota->quota_metric, "search") ||
         contains(quota->quota_metric, "ground");
}

std::string describe_quota(const GeminiErrorDetails& details, std::string_view message, std::string_view model,
                           WebSearch web) {
  const std::optional<GeminiQuotaFailure>& quota = details.quota_failure;
  // The quota may name another model than the one asked for; the quota texts prefer that name.
  const std::string_view quota_model =
      quota.has_value() && quota->quota_model.has_value() ? std::string_view(*quota->quota_model) : model;
  // Tested before the quota's own kind, since with web search on, waiting or a new day would not
  // help such a key. It compares the requested model, not the quota's, because the text offers
  // these two models as the way to search for free.
  if (web == WebSearch::kOn && is_free_key(quota) && model != "gemini-2.5-flash" && model != "gemini-2.5-flash-lite") {
    return fill_message(kGeminiFreeKeyWebText, {{"model", model}});
  }
  // Gives the reference below something that outlives it when there is no quota.
  const std::optional<std::string> no_value;
  const std::optional<std::string>& value = quota.has_value() ? quota->quota_value : no_value;
  if (value == "0") return fill_message(kGeminiZeroQuotaText, {{"quotaModel", quota_model}});
  const std::string_view quota_id = quota.has_value() ? std::string_view(quota->quota_id) : std::string_view();
  // Comes before the retry rule, so a daily quota that also carries a delay is still reported as
  // daily. With quota id "RequestsPerDay" and value "50", the limit slot becomes " (50 om dagen)";
  // without a value it stays empty.
  if (contains(quota_id, "PerDay")) {
    const std::string limit = value.has_value() ? fill_message(kGeminiDailyLimit, {{"quotaValue", *value}}) : "";
    return fill_message(kGeminiDailyQuotaText, {{"quotaModel", quota_model}, {"limit", limit}});
  }
  // A delay alone is enough here, even when the quota id names no period.
  if (contains(quota_id, "PerMinute") || details.retry_delay_seconds.has_value()) {
    const std::string wait = retry_wait_text(details.retry_delay_seconds, kOneMinute);
    return fill_message(kGeminiTooManyText, {{"quotaModel", quota_model}, {"wait", wait}});
  }
  return fill_message(kGeminiQuotaUsedText, {{"quotaModel", quota_model}, {"message", message}});
}

}  // namespace

GeminiErrorDetails read_gemini_error_details(const json& reply) {
  GeminiErrorDetails details;
  const json* list = find_list(reply, {"error", "details"});
  if (list == nullptr) return details;
  bool retry_info_seen = false;
  for (const json& detail : *list) {
    // A QuotaFailure without violations leaves the field unset, so a later one can still fill it.
    if (!details.quota_failure.has_value() && detail_has_type(detail, "QuotaFailure")) {
      if (const json* violation = find_value(detail, {"violations", JsonStep::first_element()})) {
        details.quota_failure = read_violation(*violation);
      }
    }
    if (!retry_info_seen && detail_has_type(detail, "RetryInfo")) {
      // Set before the delay is read: the first RetryInfo settles the matter even if its delay is
      // missing, and a later one is not consulted.
      retry_info_seen = true;
      if (const std::optional<std::string_view> delay = find_string(detail, {"retryDelay"})) {
        details.retry_delay_seconds = parse_gemini_retry_delay(*delay);
      }
    }
  }
  return details;
}

std::string describe_gemini_error(std::uint16_t status, const json& reply, std::string_view model, WebSearch web) {
  const std::string message(
      trim_white_space(find_string(reply, {"error", "message"}).value_or(std::string_view(kUnknownError))));
  // Only the phrase tests use the lower-cased copy; the user sees the message in its own case.
  const std::string lower = to_lower(message);
  const std::string_view status_text = find_string(reply, {"error", "status"}).value_or("");
  const std::string status_number = std::to_string(status);

  // Status 429 wins over whatever the status text and message say.
  if (status == 429) return describe_quota(read_gemini_error_details(reply), message, model, web);
  if (status_text == "UNAUTHENTICATED") return std::string(kGeminiInvalidKeyText);
  if (status_text == "RESOURCE_EXHAUSTED") return describe_quota(read_gemini_error_details(reply), message, model, web);
  // Looked for before the general status rules, so a 400 with this phrase is reported as a bad
  // key, not as a refused request.
  if (contains(lower, "api key not valid") || contains(lower, "api_key_invalid")) {
    return std::string(kGeminiInvalidKeyText);
  }
  if (contains(lower, "location is not supported")) return std::string(kGeminiLocationText);
  // "tool" is a broad word, so this rule applies only to a 400 on a request that had web search
  // on.
  if (status == 400 && web == WebSearch::kOn &&
      (contains(lower, "google_search") || contains(lower, "grounding") || contains(lower, "tool"))) {
    return fill_message(kGeminiNoWebSearchText, {{"model", model}});
  }
  if (status == 404 || status_text == "NOT_FOUND" || contains(lower, "no longer available")) {
    return fill_message(kGeminiModelGoneText, {{"model", model}});
  }
  if (status == 403 || status_text == "PERMISSION_DENIED") return std::string(kGeminiNoAccessText);
  if (status >= 500) return fill_message(kGeminiOverloadedText, {{"status", status_number}});
  return fill_message(kGeminiRefusedText, {{"status", status_number}, {"message", message}});
}

}  // namespace cairn::cloud
