#pragma once

// Gemini's error replies: the status text, the quota that ran out and the retry delay from the typed
// details, and the rules that turn them into a message. Pure; any thread.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/json_read.h"
#include "cloud/provider.h"

namespace cairn::cloud {

// The first violation of the first "...QuotaFailure" detail that has one.
struct GeminiQuotaFailure {
  std::string quota_id = {};                    // letter case kept
  std::string quota_metric = {};                // lower-cased
  std::optional<std::string> quota_value = {};  // a string, or a whole number >= 0 written in decimal
  std::optional<std::string> quota_model = {};  // quotaDimensions.model when not empty

  bool operator==(const GeminiQuotaFailure&) const = default;
};

struct GeminiErrorDetails {
  std::optional<GeminiQuotaFailure> quota_failure = {};
  // From the first "...RetryInfo" detail's retryDelay ("37s").
  std::optional<std::uint64_t> retry_delay_seconds = {};

  bool operator==(const GeminiErrorDetails&) const = default;
};

GeminiErrorDetails read_gemini_error_details(const json& reply);

std::string describe_gemini_error(std::uint16_t status, const json& reply, std::string_view model, WebSearch web);

}  // namespace cairn::cloud
