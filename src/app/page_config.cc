/*
 * Supplies the page's settings: its content security policy, its main window, the plugin commands
 * its windows may call, and the paths and addresses open to it. Only the policy depends on input,
 * the service hosts. The parts have to agree with one another: the label "main" ties the window to
 * its capability entry, and the asset sources in the policy go with the asset_protocol scope.
 */
#include "app/page_config.h"

#include "app/app_identity.h"

namespace cairn::app {

std::string content_security_policy(const ServiceHosts& hosts) {
  // The local asset protocol, as a scheme and as its local host over http and https.
  const std::string asset_sources = " asset: http://asset.localhost https://asset.localhost";
  std::string connect = "connect-src 'self'" + asset_sources + " blob: data:";
  if (!hosts.backend.empty()) connect += " https://" + hosts.backend + " wss://" + hosts.backend;
  // The wildcard covers the subdomains of the storage host but not the host itself.
  if (!hosts.object_storage.empty()) connect += " https://*." + hosts.object_storage;
  if (!hosts.crash_ingest.empty()) connect += " https://" + hosts.crash_ingest;
  if (!hosts.analytics.empty()) connect += " https://" + hosts.analytics;
  if (!hosts.analytics_assets.empty()) connect += " https://" + hosts.analytics_assets;
  // Kinds of content without a directive of their own, such as media, fall back to default-src.
  // 'wasm-unsafe-eval' lets the page compile WebAssembly without also allowing JavaScript's eval.
  return "default-src 'self'; "
         "script-src 'self' 'wasm-unsafe-eval'; "
         "style-src 'self' 'unsafe-inline'; "
         "img-src 'self' data: blob: https:" +
         asset_sources +
         "; "
         "font-src 'self' data:; " +
         connect +
         "; "
         "frame-src https:; "
         "object-src 'none'; "
         "base-uri 'self'; "
         "form-action 'self'";
}

shell::WindowConfig main_window_config() {
  return shell::WindowConfig{
      .label = "main",
      .title = std::string(kProductName),
      .width = 1280,
      .height = 800,
      .min_width = 900,
      .min_height = 600,
      .centered = true,
      .decorations = false,  // the page draws its own title bar
      .transparent = true,
      .resizable = true,
      .visible = true,
      .focused = true,
  };
}

std::vector<plugins::Capability> page_capabilities() {
  // Entries read plugin|command. The main window has no system decorations, so its title bar
  // depends on entries such as window|minimize, window|toggle_maximize and window|start_dragging.
  // The "detached-*" entry grants only event listening and closing.
  return {
      {"main",
       {
           "clipboard|has_image",
           "clipboard|read_image_base64",
           "clipboard|read_text",
           "clipboard|write_image_base64",
           "dialog|message",
           "dialog|open",
           "dialog|save",
           "event|listen",
           "event|unlisten",
           "fs|copy_file",
           "fs|create",
           "fs|exists",
           "fs|fstat",
           "fs|ftruncate",
           "fs|lstat",
           "fs|mkdir",
           "fs|open",
           "fs|read",
           "fs|read_dir",
           "fs|read_file",
           "fs|read_text_file",
           "fs|read_text_file_lines",
           "fs|read_text_file_lines_next",
           "fs|remove",
           "fs|rename",
           "fs|seek",
           "fs|stat",
           "fs|truncate",
           "fs|unwatch",
           "fs|watch",
           "fs|write",
           "fs|write_file",
           "fs|write_text_file",
           "global-shortcut|register",
           "opener|open_path",
           "opener|open_url",
           "path|basename",
           "path|dirname",
           "path|extname",
           "path|is_absolute",
           "path|join",
           "path|normalize",
           "path|resolve",
           "path|resolve_directory",
           "process|restart",
           "updater|check",
           "updater|download",
           "updater|install",
           "webview|create_webview_window",
           "window|close",
           "window|cursor_position",
           "window|destroy",
           "window|minimize",
           "window|set_focus",
           "window|set_position",
           "window|show",
           "window|start_dragging",
           "window|toggle_maximize",
       }},
      {"detached-*", {"event|listen", "event|unlisten", "window|close", "window|destroy"}},
  };
}

const PageScopes& page_scopes() {
  static const PageScopes scopes{
      .file_system = {"$APPDATA", "$APPDATA/**"},
      .open_url = {"https://*"},
      .open_path = {"$APPDATA/attachments/*.pdf"},
      .asset_protocol = {"$APPDATA/attachments/*"},
  };
  return scopes;
}

}  // namespace cairn::app
