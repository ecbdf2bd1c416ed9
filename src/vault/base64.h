#pragma once

// Base64 as the stored crypto records carry it: written with the standard alphabet and "=" fill, read
// by the strict reader of base/base64.h. Pure; any thread.

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/base64.h"
#include "base/result.h"

namespace cairn::vault {

std::string encode_base64(std::span<const unsigned char> bytes);

// read_base64 with its message wrapped as "Invalid base64 data: {}" / "Ugyldig base64-data: {}".
Result<std::vector<unsigned char>> decode_base64(std::string_view text);

}  // namespace cairn::vault
