#pragma once

// Reading the members of a provider's reply by path, where a member that is missing or has another
// JSON type than the one asked for simply counts as absent: providers add members and change types,
// and none of that is an error by itself. Pure; any thread.

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include "base/json_read.h"

namespace cairn::cloud {

// One step of a path: a member of an object, or the first element of a list.
class JsonStep {
 public:
  JsonStep(const char* key) : key_(key) {}  // NOLINT(google-explicit-constructor): paths read as text
  static JsonStep first_element() { return JsonStep(); }

  const json* apply(const json& value) const;

 private:
  JsonStep() = default;

  std::optional<std::string_view> key_;
};

// The value at the end of the path, or nullptr.
const json* find_value(const json& root, std::initializer_list<JsonStep> path);

// The value at the end of the path when it has the asked type; nullptr or nullopt otherwise.
const json* find_list(const json& root, std::initializer_list<JsonStep> path);
const json* find_object(const json& root, std::initializer_list<JsonStep> path);
std::optional<std::string_view> find_string(const json& root, std::initializer_list<JsonStep> path);

// The string at the path, or the empty text.
std::string string_or_empty(const json& root, std::initializer_list<JsonStep> path);

}  // namespace cairn::cloud
