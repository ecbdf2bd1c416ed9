/*
 * Performs one blocking HTTP exchange on a libcurl handle of its own. send_http_request checks the
 * address, sets the options and runs the transfer, during which libcurl calls on_header, on_body
 * and on_progress with a shared Exchange. The first two collect the reply and note how far it got,
 * and the flags they leave help decide which failure stage is reported. The handle, the header
 * list and the Exchange stay alive until the transfer has ended, as libcurl holds pointers to
 * them.
 */
#include "platform/http_client.h"

#include <curl/curl.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <memory>
#include <mutex>

#include "base/text.h"
#include "platform/address.h"

namespace cairn::platform {
namespace {

void init_curl_once() {
  // Global setup must come before the first handle, and call_once makes concurrent first callers
  // wait for it.
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct CurlDeleter {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct SlistDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

struct Exchange {
  const HttpRequest* request = nullptr;
  HttpReply reply;
  bool head_complete = false;
  long block_status = 0;
  std::uint64_t body_bytes = 0;
  bool body_too_large = false;
};

size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto& exchange = *static_cast<Exchange*>(user);
  const size_t length = size * count;
  std::string_view line(data, length);
  if (exchange.head_complete) return length;  // trailers
  if (line.starts_with("HTTP/")) {
    // A status line opens a new block, so the headers of an earlier 1xx block are dropped.
    exchange.reply.headers.clear();
    const auto space = line.find(' ');
    exchange.block_status =
        space == std::string_view::npos ? 0 : std::atol(std::string(line.substr(space + 1, 3)).c_str());
    return length;
  }
  if (line == "\r\n" || line == "\n") {
    // A 103 block leaves this false, so the 200 block after it is still read.
    if (exchange.block_status >= 200) exchange.head_complete = true;
    return length;
  }
  const auto colon = line.find(':');
  if (colon == std::string_view::npos) return length;
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  std::string_view value = line.substr(colon + 1);
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
  exchange.reply.headers.push_back({std::string(line.substr(0, colon)), std::string(value)});
  return length;
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto& exchange = *static_cast<Exchange*>(user);
  const size_t length = size * count;
  // Counted before the check, so a piece that crosses the limit is dropped whole: with a limit of
  // 10, pieces of 6 and 6 keep the first 6 bytes, while exactly 10 bytes pass.
  exchange.body_bytes += length;
  if (exchange.request->max_body_bytes.has_value() && exchange.body_bytes > *exchange.request->max_body_bytes) {
    // A short count makes libcurl stop reading at once.
    exchange.body_too_large = true;
    return 0;
  }
  if (exchange.request->on_body) return exchange.request->on_body(std::string_view(data, length)) ? length : 0;
  exchange.reply.body.append(data, length);
  return length;
}

int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  const auto& exchange = *static_cast<Exchange*>(user);
  // A nonzero result aborts the transfer. stop is not null here, as the callback is installed only
  // when it is set.
  return exchange.request->stop->load() ? 1 : 0;
}

HttpFailure failure_before_head(CURLcode code) { return {HttpStage::kBeforeHead, curl_easy_strerror(code)}; }

HttpFailure body_too_large(std::uint64_t max_body_bytes) {
  return {HttpStage::kBodyTooLarge, "the reply body is larger than " + std::to_string(max_body_bytes) + " bytes"};
}

}  // namespace

std::optional<std::string> HttpReply::header(std::string_view name) const {
  for (const auto& header : headers) {
    if (equals_ignoring_ascii_case(header.name, name)) return header.value;
  }
  return std::nullopt;
}

HttpOutcome send_http_request(const HttpRequest& request) {
  init_curl_once();
  const auto reach = address_reach(request.url);
  if (!reach.has_value()) return failure_before_head(CURLE_UNSUPPORTED_PROTOCOL);
  const bool plain_loopback = *reach == AddressReach::kPlainLoopback;

  std::unique_ptr<CURL, CurlDeleter> handle(curl_easy_init());
  if (handle == nullptr) return failure_before_head(CURLE_FAILED_INIT);
  CURL* curl = handle.get();

  std::unique_ptr<curl_slist, SlistDeleter> headers;
  auto add_header = [&headers](const std::string& line) {
    curl_slist* grown = curl_slist_append(headers.get(), line.c_str());
    // After the first line the grown list has the same head pointer, so ownership is released
    // before reset, which would otherwise free the list it is about to hold. On null the old list
    // stays owned.
    if (grown != nullptr) {
      (void)headers.release();
      headers.reset(grown);
    }
    return grown != nullptr;
  };
  bool headers_ok = true;
  if (request.body.has_value()) {
    // An Expect header without a value stops libcurl from adding its own and waiting for a 100
    // reply before it sends a larger body.
    headers_ok = add_header("Content-Type: application/json") && add_header("Expect:");
  }
  for (const auto& header : request.headers) headers_ok = headers_ok && add_header(header.name + ": " + header.value);
  if (!headers_ok) return failure_before_head(CURLE_OUT_OF_MEMORY);

  Exchange exchange;
  exchange.request = &request;
  curl_easy_setopt(curl, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, plain_loopback ? "http" : "https");
  curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, plain_loopback ? "http" : "https");
  // A test server on loopback is never reached through a proxy, so a key never travels through one.
  if (plain_loopback) curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
  // Keeps libcurl from using signals for timeouts, which do not suit a process with several
  // threads.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(request.time_limit.count()));
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &exchange);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &exchange);
  if (request.max_body_bytes.has_value()) {
    // Refuses a reply whose Content-Length is already too large before any of its body is read; a body
    // without a length is cut off by on_body.
    curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE,
                     static_cast<curl_off_t>(
                         std::min<std::uint64_t>(*request.max_body_bytes, std::numeric_limits<curl_off_t>::max())));
  }
  if (request.stop != nullptr) {
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, on_progress);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &exchange);
  }
  if (request.body.has_value()) {
    curl_easy_setopt(curl, CURLOPT_POST, 1L);
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body->size()));
    // libcurl does not copy the body, so it must stay unchanged until the transfer returns; the
    // explicit size lets it contain zero bytes.
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, request.body->data());
  }

  const CURLcode code = curl_easy_perform(curl);
  // Checked first, since a cut-off by on_body comes back as a plain write error and would
  // otherwise be reported as kBody.
  if (request.max_body_bytes.has_value() && (exchange.body_too_large || code == CURLE_FILESIZE_EXCEEDED)) {
    return body_too_large(*request.max_body_bytes);
  }
  if (code != CURLE_OK) {
    return HttpFailure{exchange.head_complete ? HttpStage::kBody : HttpStage::kBeforeHead, curl_easy_strerror(code)};
  }
  // An error status such as 404 is still a reply, and so is a redirect, which is not followed.
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &exchange.reply.status);
  return std::move(exchange.reply);
}

}  // namespace cairn::platform
