/*
 * Puts the name into the rejection unquoted: `foo` gives "command foo not found".
 */
#include "host/command_request.h"

namespace cairn::host {

std::string command_not_found_text(std::string_view name) { return "command " + std::string(name) + " not found"; }

}  // namespace cairn::host
