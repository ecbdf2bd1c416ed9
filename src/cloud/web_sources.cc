/*
 * Turns the citations of an answer into the numbered source list and renders one source as JSON;
 * nothing is kept between calls.
 */
#include "cloud/web_sources.h"

#include <string_view>

#include "base/text.h"
#include "cloud/messages.h"

namespace cairn::cloud {

std::vector<WebSource> number_web_sources(const std::vector<CitationPair>& pairs) {
  std::vector<WebSource> sources;
  for (const CitationPair& pair : pairs) {
    if (sources.size() >= kMaxWebSources) break;
    const std::string_view url = trim_white_space(pair.url);
    if (!url.starts_with("https://")) continue;
    bool repeated = false;
    // The compare is on the trimmed text, and the list stays under eight, so a plain scan is
    // enough.
    for (const WebSource& source : sources) repeated = repeated || source.url == url;
    if (repeated) continue;
    std::string title = truncate_chars(trim_white_space(pair.title), kMaxSourceTitleChars);
    if (title.empty()) title = kUntitledSourceTitle;
    // Numbers come from the sources kept: cited as https A, http B, https C, C gets 2.
    sources.push_back(WebSource{.n = sources.size() + 1, .title = std::move(title), .url = std::string(url)});
  }
  return sources;
}

ordered_json web_source_json(const WebSource& source) {
  ordered_json value = ordered_json::object();
  value["n"] = source.n;
  value["title"] = source.title;
  value["url"] = source.url;
  return value;
}

}  // namespace cairn::cloud
