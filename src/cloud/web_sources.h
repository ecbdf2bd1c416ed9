#pragma once

// The web sources an answer cites, numbered the same way for every provider: https addresses only,
// each address once, at most eight, numbered from 1 in the order they were first cited. Pure; any
// thread.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "base/json_read.h"

namespace cairn::cloud {

inline constexpr std::size_t kMaxWebSources = 8;
inline constexpr std::size_t kMaxSourceTitleChars = 120;

// A citation as the provider gives it; a member that is missing or not a string is the empty text.
struct CitationPair {
  std::string title = {};
  std::string url = {};

  bool operator==(const CitationPair&) const = default;
};

struct WebSource {
  std::uint64_t n = 0;     // from 1
  std::string title = {};  // trimmed, at most 120 characters, "Kilde" when it was empty
  std::string url = {};    // trimmed; begins with "https://"

  bool operator==(const WebSource&) const = default;
};

// In order: the url trimmed, kept only when it begins with "https://" (letter case counts) and was not
// taken before; the title trimmed and cut to 120 characters without "…", "Kilde" when empty. Stops at
// eight sources.
std::vector<WebSource> number_web_sources(const std::vector<CitationPair>& pairs);

// {"n": ..., "title": ..., "url": ...}, keys in this order.
ordered_json web_source_json(const WebSource& source);

}  // namespace cairn::cloud
