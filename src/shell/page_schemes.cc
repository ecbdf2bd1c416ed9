/*
 * Builds the web context that the windows share and answers the requests made on its two URI
 * schemes. Each handler receives a borrowed pointer, to the configuration or to the data folder,
 * and looks through it when a request arrives, so a data folder set after the context was made
 * still takes effect. The asset or attachment server turns the request's path into an
 * HttpResponse, and finish_with turns that into WebKit's reply.
 */
#include "shell/page_schemes.h"

#include <string>
#include <utility>

#include "shell/attachment_scope.h"
#include "shell/http_response.h"
#include "shell/page_assets.h"

namespace cairn::shell {
namespace {

constexpr char kPageScheme[] = "cairn";
constexpr char kAssetScheme[] = "asset";

void finish_with(WebKitURISchemeRequest* request, HttpResponse response) {
  // The body moves to the heap because the stream may be read after this function has returned.
  // The bytes object deletes the string when its last reference goes.
  auto* body = new std::string(std::move(response.body));
  const platform::GBytesPtr bytes(g_bytes_new_with_free_func(
      body->data(), body->size(), [](gpointer data) { delete static_cast<std::string*>(data); }, body));
  const platform::GObjectPtr<GInputStream> stream(g_memory_input_stream_new_from_bytes(bytes.get()));
  // The reply holds its own reference to the stream, and the stream one to the bytes, so the local
  // owners can let go when the function ends.
  const platform::GObjectPtr<WebKitURISchemeResponse> reply(
      webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(g_bytes_get_size(bytes.get()))));
  webkit_uri_scheme_response_set_status(reply.get(), static_cast<guint>(response.status), nullptr);
  webkit_uri_scheme_response_set_content_type(reply.get(), response.content_type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  // Appending keeps repeated names: two entries with the same name become two headers.
  for (const auto& [name, value] : response.headers) soup_message_headers_append(headers, name.c_str(), value.c_str());
  webkit_uri_scheme_response_set_http_headers(reply.get(), headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, reply.get());
}

// The view points into the request's own string, so it must not be kept beyond the request. A
// missing path reads as empty.
std::string_view path_of(WebKitURISchemeRequest* request) {
  const char* path = webkit_uri_scheme_request_get_path(request);
  return path != nullptr ? path : "";
}

}  // namespace

platform::GObjectPtr<WebKitWebContext> make_page_context(const WebviewConfig& config,
                                                         const Result<std::filesystem::path>& data_folder) {
  // A context of our own, so that the scheme handlers point at this host and no other. Its website
  // data manager is given the folders: by default the engine names them after the program file, and
  // a renamed program would start with an empty library.
  const EngineFolders& folders = *config.engine_folders;
  const platform::GObjectPtr<WebKitWebsiteDataManager> manager(webkit_website_data_manager_new(
      "base-data-directory", folders.data.c_str(), "base-cache-directory", folders.cache.c_str(), nullptr));
  platform::GObjectPtr<WebKitWebContext> context(webkit_web_context_new_with_website_data_manager(manager.get()));
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context.get());
  // A secure scheme raises no mixed content warnings when a secure page loads from it. The page
  // scheme also accepts CORS requests, which the asset scheme is not registered for.
  webkit_security_manager_register_uri_scheme_as_secure(security, kPageScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kPageScheme);
  webkit_security_manager_register_uri_scheme_as_secure(security, kAssetScheme);
  webkit_web_context_register_uri_scheme(
      context.get(), kPageScheme,
      [](WebKitURISchemeRequest* request, gpointer data) {
        const auto& page = *static_cast<const WebviewConfig*>(data);
        // With no embedded assets the request is still finished, with a 404, so that the load does
        // not stay pending.
        if (page.assets == nullptr) {
          finish_with(request, HttpResponse{404, "text/plain", {}, "not found"});
          return;
        }
        finish_with(request, serve_page_asset(*page.assets, path_of(request), page.content_security_policy));
      },
      const_cast<WebviewConfig*>(&config), nullptr);
  webkit_web_context_register_uri_scheme(
      context.get(), kAssetScheme,
      [](WebKitURISchemeRequest* request, gpointer data) {
        const auto& folder = *static_cast<const Result<std::filesystem::path>*>(data);
        // The folder can hold an error instead of a path, as it does in a new host until
        // set_data_folder replaces it.
        if (!folder.has_value()) {
          finish_with(request, HttpResponse{404, "text/plain", {}, "not found"});
          return;
        }
        finish_with(request, serve_attachment(*folder, path_of(request)));
      },
      const_cast<Result<std::filesystem::path>*>(&data_folder), nullptr);
  return context;
}

}  // namespace cairn::shell
