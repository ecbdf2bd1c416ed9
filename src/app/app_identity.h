#pragma once

// Who the application is: the name of its data and configuration folders, its product name and its
// version. Built in; there is no configuration file, and the user's own settings live in the page.

#include <string_view>

namespace cairn::app {

// Names the application's data and configuration folders.
inline constexpr std::string_view kAppIdentifier = "zur.izavuredo.ravivev";
inline constexpr std::string_view kProductName = "Kestri";
// The project's version, given once in the top-level CMakeLists.txt.
inline constexpr std::string_view kAppVersion = CAIRN_APP_VERSION;
inline constexpr std::string_view kAppDescription = "A focused desktop note app";

}  // namespace cairn::app
