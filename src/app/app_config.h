#pragma once

// The application's built-in configuration values that the native side itself uses.

#include <string_view>

namespace cairn::app {

// Names the application's data and configuration folders.
inline constexpr std::string_view kAppIdentifier = "zur.izavuredo.ravivev";

}  // namespace cairn::app
