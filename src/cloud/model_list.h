#pragma once

// The models a key can chat with, from a provider's model list: text-chat models only (and only the
// free ones of OpenRouter), current models before dated snapshots and previews, newest or highest
// version first. Pure functions; any thread.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json_read.h"
#include "cloud/provider.h"

namespace cairn::cloud {

struct ModelListEntry {
  std::int64_t sort_key = 0;  // smaller first within a group
  bool sort_flag = false;     // true puts the entry in the last group
  std::string id;
};

std::optional<ModelListEntry> read_openai_model_entry(const json& element);
std::optional<ModelListEntry> read_anthropic_model_entry(const json& element, std::int64_t position);
std::optional<ModelListEntry> read_gemini_model_entry(const json& element);
std::optional<ModelListEntry> read_openrouter_model_entry(const json& element);

bool is_openai_text_model(std::string_view id);
bool is_gemini_text_model(std::string_view id);
bool is_openrouter_text_model(std::string_view id);

// Whether the id holds "-YYYY-MM-DD" anywhere.
bool has_date_stamp(std::string_view id);

// Minus a hundred times the version number after "gemini-" ("gemini-2.5-flash" gives -250); 0 when
// there is no number.
std::int64_t rank_gemini_model(std::string_view id);

// The ids of the provider's list, filtered, ordered and without neighbouring repeats.
std::vector<std::string> parse_model_list(Provider provider, const json& reply);

}  // namespace cairn::cloud
