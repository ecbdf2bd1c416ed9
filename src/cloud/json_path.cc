/*
 * Walks a path through a JSON value one step at a time and stops at the first step that does not
 * fit. The typed finders build on find_value and add a check of the final type. Results point into
 * the document passed in, so it must outlive them unchanged; string_or_empty returns a copy
 * instead.
 */
#include "cloud/json_path.h"

namespace cairn::cloud {

const json* JsonStep::apply(const json& value) const {
  if (!key_.has_value()) {
    // front() on an empty list is undefined, so emptiness is ruled out first.
    if (!value.is_array() || value.empty()) return nullptr;
    return &value.front();
  }
  if (!value.is_object()) return nullptr;
  const auto it = value.find(*key_);
  return it == value.end() ? nullptr : &*it;
}

// An empty path yields the root itself.
const json* find_value(const json& root, std::initializer_list<JsonStep> path) {
  const json* value = &root;
  for (const JsonStep& step : path) {
    value = step.apply(*value);
    if (value == nullptr) return nullptr;
  }
  return value;
}

const json* find_list(const json& root, std::initializer_list<JsonStep> path) {
  const json* value = find_value(root, path);
  return value != nullptr && value->is_array() ? value : nullptr;
}

const json* find_object(const json& root, std::initializer_list<JsonStep> path) {
  const json* value = find_value(root, path);
  return value != nullptr && value->is_object() ? value : nullptr;
}

std::optional<std::string_view> find_string(const json& root, std::initializer_list<JsonStep> path) {
  const json* value = find_value(root, path);
  if (value == nullptr || !value->is_string()) return std::nullopt;
  return std::string_view(value->get_ref<const std::string&>());
}

std::string string_or_empty(const json& root, std::initializer_list<JsonStep> path) {
  return std::string(find_string(root, path).value_or(std::string_view()));
}

}  // namespace cairn::cloud
