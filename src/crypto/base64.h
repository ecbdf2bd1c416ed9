#pragma once

// Base64 as the stored crypto records carry it: read by the strict reader of base/base64.h, with its
// message worded for the records' readers. Written with base/base64.h's encode_base64. Pure; any
// thread.

#include <string_view>
#include <vector>

#include "base/base64.h"
#include "base/result.h"

namespace cairn::crypto {

// read_base64 with its message wrapped as "Invalid base64 data: {}" / "Ugyldig base64-data: {}".
Result<std::vector<unsigned char>> decode_base64(std::string_view text);

}  // namespace cairn::crypto
