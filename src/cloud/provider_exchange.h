#pragma once

// One exchange with a provider: send the request with the key's headers, wait for the reply within
// the endpoints' time limit, and hand back the reply's JSON or one finished Danish message. A fresh
// connection per call (see platform/http_client.h); nothing is kept between calls. Blocking for up to
// the time limit, so callers run it on the blocking pool; any thread.

#include <cstdint>
#include <string_view>

#include "base/json_read.h"
#include "base/result.h"
#include "cloud/cloud_endpoints.h"
#include "cloud/provider.h"
#include "platform/http_client.h"

namespace cairn::cloud {

// The most bytes of one reply body that are read. Real replies stay far below it: a chat answer is
// bounded by the model's output cap (8192 tokens, some 30 KiB of text, where the request sets it; well
// under 1 MiB even for the largest caps) and the longest model list, all of OpenRouter's models with
// their descriptions, is on the order of 1 MiB. The headroom lets providers grow, while a broken or
// hostile endpoint can no longer make us hold its whole stream, and the copies made while it is
// decoded and parsed, in memory.
inline constexpr std::uint64_t kMaxProviderReplyBytes = std::uint64_t{16} * 1024 * 1024;

struct ProviderCall {
  Provider provider = Provider::kOpenAi;
  std::string_view url = {};
  const json* body = nullptr;  // a POST of this JSON when set, else a GET
  std::string_view key = {};
  // Only for the error messages: the request's model ("" for a model list) and web switch.
  std::string_view model = {};
  WebSearch web = WebSearch::kOff;
};

// The reply's JSON for a 2xx; otherwise, in order:
//   "Kunne ikke kontakte {provider}: {error}"       no reply head (no connection, TLS, time limit)
//   "Kunne ikke læse svaret fra {provider}: {error}" the body broke off
//   "Svaret fra {provider} er for stort (over 16 MiB)." the body passed kMaxProviderReplyBytes
//   "Ugyldigt svar fra {provider} (status {status})." a 2xx that is not JSON, or is null
//   describe_provider_error(...)                    any other status
// {error} is libcurl's plain text, which never names the address. Refused before anything
// is sent: a key with a control character, since it would add header lines of its own ("Det ligner ikke
// en gyldig API-nøgle."), and a body nested more than 512 levels deep, which only a hostile reply sent
// back can make ("Kunne ikke kontakte {provider}: request body nested too deeply").
Result<json> send_provider_request(const CloudEndpoints& endpoints, const ProviderCall& call);

// The part of send_provider_request after the exchange: the outcome read as above.
Result<json> read_provider_outcome(const CloudEndpoints& endpoints, const ProviderCall& call,
                                   platform::HttpOutcome outcome);

}  // namespace cairn::cloud
