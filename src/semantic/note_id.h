#pragma once

// The note id rule of the index: 1 to 128 bytes, each an ASCII letter, an ASCII digit, "-" or "_".

#include <string_view>

#include "base/result.h"

namespace cairn::semantic {

bool is_valid_note_id(std::string_view id);

// Fails with "Ugyldigt note-id.".
Result<void> check_note_id(std::string_view id);

}  // namespace cairn::semantic
