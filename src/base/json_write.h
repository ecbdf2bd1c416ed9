#pragma once

// Writing JSON for the page, the logs and files. Free-form objects use `json`, whose keys come out in
// ascending byte order; records use `ordered_json`, whose keys keep the order they were set in.

#include <string>

#include "base/json_read.h"
#include "base/result.h"

namespace cairn {

// A 32-bit float as a JSON number written in its shortest 32-bit form (0.1f is written 0.1, not
// 0.10000000149011612). Works for both JSON flavours.
double float32_json(float value);

// Compact JSON text. Texts that are not valid UTF-8 cannot be written; the writer's own error text
// says so.
Result<std::string> write_json(const json& value);
Result<std::string> write_json(const ordered_json& value);

}  // namespace cairn
