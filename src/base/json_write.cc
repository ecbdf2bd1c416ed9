#include "base/json_write.h"

#include <charconv>

namespace cairn {

double float32_json(float value) {
  // The shortest decimal that reads back as this float, read as a double, is a double whose shortest
  // form is that same decimal, which is what the JSON writer prints. Both conversions ignore the
  // locale, which GTK sets from the desktop.
  char digits[32];
  const auto written = std::to_chars(digits, digits + sizeof(digits), value);
  double widened = 0;
  std::from_chars(digits, written.ptr, widened);
  return widened;
}

namespace {

template <class Json>
Result<std::string> write_any(const Json& value) {
  try {
    return value.dump();
  } catch (const nlohmann::json::exception& error) {
    return Error{error.what()};
  }
}

}  // namespace

Result<std::string> write_json(const json& value) { return write_any(value); }
Result<std::string> write_json(const ordered_json& value) { return write_any(value); }

}  // namespace cairn
