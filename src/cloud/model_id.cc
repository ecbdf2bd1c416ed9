/*
 * Decides whether a model id may go into a request, by length, by character set and, for
 * OpenRouter, by being a free model.
 */
#include "cloud/model_id.h"

#include <cstddef>

namespace cairn::cloud {
namespace {

constexpr std::size_t kMaxModelIdBytes = 120;

bool is_ascii_letter_or_digit(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

bool is_allowed_model_char(Provider provider, char c) {
  if (is_ascii_letter_or_digit(c) || c == '-' || c == '.' || c == '_') return true;
  // A Gemini id such as "models/x" fails here because "/" would split the path segment it becomes;
  // "openai/x:free" passes for OpenRouter.
  return provider != Provider::kGemini && (c == '/' || c == ':');
}

}  // namespace

bool is_openrouter_free_model(std::string_view model) {
  return model == kOpenRouterFreeModel || model.ends_with(kFreeModelSuffix);
}

bool is_valid_model_id(Provider provider, std::string_view model) {
  if (model.empty() || model.size() > kMaxModelIdBytes) return false;
  for (const char c : model) {
    if (!is_allowed_model_char(provider, c)) return false;
  }
  return provider != Provider::kOpenRouter || is_openrouter_free_model(model);
}

}  // namespace cairn::cloud
