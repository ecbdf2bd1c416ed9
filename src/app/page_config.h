#pragma once

// The built-in configuration of the application's page: its one window, the content security policy
// of its page and what the page may ask of the plugins. Only the window's libraries use it; the
// application's identity is in app/app_identity.h.

#include <string>
#include <string_view>
#include <vector>

#include "plugins/permissions.h"
#include "shell/window_config.h"

namespace cairn::app {

// The hosted services the page may reach besides its own origin. They are settings of a build, empty
// unless the build names them; an empty host adds nothing to the policy.
struct ServiceHosts {
  std::string backend;           // the hosted backend project, over https and wss
  std::string object_storage;    // any subdomain of it, over https
  std::string crash_ingest;      // the crash-report service's ingest host
  std::string analytics;         // the product-analytics service
  std::string analytics_assets;  // and its assets host
};

std::string content_security_policy(const ServiceHosts& hosts);

shell::WindowConfig main_window_config();

// The capability of window "main" and the one of the detached drawing windows.
std::vector<plugins::Capability> page_capabilities();

// Where granted plugin commands may reach, before "$APPDATA" is replaced by the data folder.
struct PageScopes {
  std::vector<std::string_view> file_system;
  std::vector<std::string_view> open_url;
  std::vector<std::string_view> open_path;
  std::vector<std::string_view> asset_protocol;
};
const PageScopes& page_scopes();

}  // namespace cairn::app
