/*
 * Turns a provider's model list reply into the ids of its text-chat models, in display order.
 * parse_model_list finds the list, hands each element to the provider's reader, drops ids that a
 * request could not carry, then sorts and removes repeats. A reader returns nothing for an element
 * to leave out, and otherwise an entry with a flag, a key and the id. Entries without the flag
 * come first, then smaller keys, so the readers negate times and versions to put the newest on
 * top.
 */
#include "cloud/model_list.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <span>
#include <tuple>

#include "cloud/json_path.h"
#include "cloud/model_id.h"
#include "cloud/retry_delay.h"

namespace cairn::cloud {
namespace {

// Matched anywhere in the id and in lower case only: "tts" drops "gpt-4o-mini-tts".
constexpr std::array<std::string_view, 13> kNotTextFragments = {
    "audio",   "realtime", "transcribe", "tts",    "image", "embedding", "moderation",
    "whisper", "dall-e",   "instruct",   "search", "live",  "computer"};
constexpr std::array<std::string_view, 7> kOpenRouterNotTextFragments = {"embedding",  "moderation", "tts",  "whisper",
                                                                         "transcribe", "safety",     "guard"};

bool contains_any(std::string_view id, std::span<const std::string_view> fragments) {
  return std::any_of(fragments.begin(), fragments.end(),
                     [id](std::string_view fragment) { return id.find(fragment) != std::string_view::npos; });
}

bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

// Minus the element's "created" time, so newer comes first; 0 when it is not a whole 64-bit number.
std::int64_t newest_first_key(const json& element) {
  const auto created = element.find("created");
  if (created == element.end()) return 0;
  std::int64_t value = 0;
  // is_number_integer is also true for unsigned numbers, so these are kept apart; the unsigned
  // branch checks the range before its cast.
  if (created->is_number_integer() && !created->is_number_unsigned()) {
    value = created->get<std::int64_t>();
  } else if (created->is_number_unsigned() &&
             created->get<std::uint64_t>() <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    value = static_cast<std::int64_t>(created->get<std::uint64_t>());
  }
  // Negating the smallest 64-bit value would overflow, so it maps to the largest. Otherwise
  // 1700000000 becomes -1700000000 and sorts before -1600000000.
  return value == std::numeric_limits<std::int64_t>::min() ? std::numeric_limits<std::int64_t>::max() : -value;
}

// Missing or mistyped data admits the model; only a list that lacks "text" rules it out, and an
// empty list does too.
bool admits_text(const json& architecture, const char* member) {
  if (!architecture.is_object()) return true;
  const auto modalities = architecture.find(member);
  if (modalities == architecture.end() || !modalities->is_array()) return true;
  return std::any_of(modalities->begin(), modalities->end(), [](const json& modality) {
    return modality.is_string() && modality.get_ref<const std::string&>() == "text";
  });
}

std::string_view list_member(Provider provider) { return provider == Provider::kGemini ? "models" : "data"; }

}  // namespace

bool is_openai_text_model(std::string_view id) { return !contains_any(id, kNotTextFragments); }

bool is_gemini_text_model(std::string_view id) {
  constexpr std::array<std::string_view, 2> kMore = {"native", "robotics"};
  return id.size() >= 6 && id.starts_with("gemini") && !contains_any(id, kNotTextFragments) && !contains_any(id, kMore);
}

bool is_openrouter_text_model(std::string_view id) { return !contains_any(id, kOpenRouterNotTextFragments); }

// Slides the pattern over the id, where 'd' stands for a digit. "gpt-4o-2024-08-06" matches at
// offset 6. Month and day ranges are not checked.
bool has_date_stamp(std::string_view id) {
  constexpr std::string_view kPattern = "-dddd-dd-dd";
  if (id.size() < kPattern.size()) return false;
  for (std::size_t start = 0; start + kPattern.size() <= id.size(); ++start) {
    bool matches = true;
    for (std::size_t i = 0; i < kPattern.size() && matches; ++i) {
      const char c = id[start + i];
      matches = kPattern[i] == 'd' ? is_ascii_digit(c) : c == '-';
    }
    if (matches) return true;
  }
  return false;
}

// Smaller means a higher version: "gemini-2.5-pro" gives "2.5", then 250, then -250, ahead of -200
// for 2.0. An id whose version part is not a number gets 0 and so follows the positive versions.
std::int64_t rank_gemini_model(std::string_view id) {
  while (id.starts_with("gemini-")) id.remove_prefix(7);
  // Without a hyphen, find returns npos and substr takes the whole id.
  const std::string_view version = id.substr(0, id.find('-'));
  const std::optional<double> number = parse_decimal_number(version);
  if (!number.has_value() || std::isnan(*number)) return 0;
  const double scaled = std::trunc(*number * 100.0);
  std::int64_t key;
  // The bound is 2^63, the first double too large for the type. Casting a value outside the range
  // is undefined, so both ends are clamped before the cast.
  if (scaled >= 9223372036854775808.0) {
    key = std::numeric_limits<std::int64_t>::max();
  } else if (scaled <= -9223372036854775808.0) {
    key = std::numeric_limits<std::int64_t>::min();
  } else {
    key = static_cast<std::int64_t>(scaled);
  }
  return key == std::numeric_limits<std::int64_t>::min() ? std::numeric_limits<std::int64_t>::max() : -key;
}

std::optional<ModelListEntry> read_openai_model_entry(const json& element) {
  const auto id = find_string(element, {"id"});
  if (!id.has_value()) return std::nullopt;
  // The third family is "o" plus a digit, such as "o1" or "o3-mini"; the length test guards the
  // second index.
  const bool family = id->starts_with("gpt-") || id->starts_with("chatgpt-") ||
                      (id->size() >= 2 && (*id)[0] == 'o' && is_ascii_digit((*id)[1]));
  if (!family || !is_openai_text_model(*id)) return std::nullopt;
  // The flag moves dated ids behind all undated ones, however new they are.
  return ModelListEntry{newest_first_key(element), has_date_stamp(*id), std::string(*id)};
}

// Uses the element's place in the reply as its key, which keeps the provider's own order.
std::optional<ModelListEntry> read_anthropic_model_entry(const json& element, std::int64_t position) {
  const auto id = find_string(element, {"id"});
  if (!id.has_value() || id->size() < 6 || !id->starts_with("claude")) return std::nullopt;
  return ModelListEntry{position, false, std::string(*id)};
}

// Takes only models that list "generateContent" among their methods; a missing or mistyped list
// counts as not having it.
std::optional<ModelListEntry> read_gemini_model_entry(const json& element) {
  if (!element.is_object()) return std::nullopt;
  const auto methods = element.find("supportedGenerationMethods");
  if (methods == element.end() || !methods->is_array() ||
      std::none_of(methods->begin(), methods->end(), [](const json& method) {
        return method.is_string() && method.get_ref<const std::string&>() == "generateContent";
      })) {
    return std::nullopt;
  }
  const auto name = find_string(element, {"name"});
  if (!name.has_value()) return std::nullopt;
  std::string_view id = *name;
  while (id.starts_with("models/")) id.remove_prefix(7);
  if (!is_gemini_text_model(id)) return std::nullopt;
  // Previews go last whatever their version: "gemini-3-pro-preview" with key -300 still follows
  // "gemini-2.5-flash" with -250.
  const bool last = id.find("preview") != std::string_view::npos || id.find("exp") != std::string_view::npos;
  return ModelListEntry{rank_gemini_model(id), last, std::string(id)};
}

std::optional<ModelListEntry> read_openrouter_model_entry(const json& element) {
  if (!element.is_object()) return std::nullopt;
  const auto architecture = element.find("architecture");
  if (architecture != element.end() &&
      (!admits_text(*architecture, "input_modalities") || !admits_text(*architecture, "output_modalities"))) {
    return std::nullopt;
  }
  const auto id = find_string(element, {"id"});
  if (!id.has_value() || !is_openrouter_text_model(*id)) return std::nullopt;
  // The smallest possible key puts the automatic free model first; newest_first_key never returns
  // it, since its lowest result is one higher.
  const std::int64_t key =
      *id == kOpenRouterFreeModel ? std::numeric_limits<std::int64_t>::min() : newest_first_key(element);
  return ModelListEntry{key, false, std::string(*id)};
}

std::vector<std::string> parse_model_list(Provider provider, const json& reply) {
  std::vector<ModelListEntry> entries;
  // A reply that is not an object, or has no such list, leads to an empty result, not an error.
  const auto list = reply.is_object() ? reply.find(list_member(provider)) : reply.end();
  if (reply.is_object() && list != reply.end() && list->is_array()) {
    std::int64_t position = 0;
    for (const json& element : *list) {
      std::optional<ModelListEntry> entry;
      switch (provider) {
        case Provider::kOpenAi:
          entry = read_openai_model_entry(element);
          break;
        case Provider::kAnthropic:
          entry = read_anthropic_model_entry(element, position);
          break;
        case Provider::kGemini:
          entry = read_gemini_model_entry(element);
          break;
        case Provider::kOpenRouter:
          entry = read_openrouter_model_entry(element);
          break;
      }
      // Counts skipped elements too, so a position is the index in the reply.
      ++position;
      // A reader judges only the kind of model; this check makes sure that a listed id is also one
      // a request may carry. For OpenRouter it drops the models that are not free.
      if (entry.has_value() && is_valid_model_id(provider, entry->id)) entries.push_back(std::move(*entry));
    }
  }
  // The id breaks ties, so equal flags and keys still give a fixed order.
  std::stable_sort(entries.begin(), entries.end(), [](const ModelListEntry& a, const ModelListEntry& b) {
    return std::tie(a.sort_flag, a.sort_key, a.id) < std::tie(b.sort_flag, b.sort_key, b.id);
  });
  std::vector<std::string> ids;
  for (auto& entry : entries) {
    // Sorting has made identical entries neighbours, so comparing with the last kept id is enough
    // to drop them. The moved-from entry is not read again.
    if (ids.empty() || ids.back() != entry.id) ids.push_back(std::move(entry.id));
  }
  return ids;
}

}  // namespace cairn::cloud
