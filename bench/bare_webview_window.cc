// window_start_bench's baseline: the least a program needs to show the application's page in a window
// and hear from its first script. One GtkWindow with one WebKitWebView; the page's files are served
// from a folder under the same scheme the application uses; a script injected at document start gives
// the page `window.cairn.invoke`, which posts each call on a script message channel. At the first
// message the program writes "first script" on standard output and goes on running until it is killed.
// Usage: bare_webview_window <page folder>.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <string>

namespace {

const char* content_type_of(const std::string& path) {
  const auto dot = path.rfind('.');
  const std::string extension = dot == std::string::npos ? "" : path.substr(dot);
  if (extension == ".html") return "text/html";
  if (extension == ".js") return "text/javascript";
  if (extension == ".css") return "text/css";
  if (extension == ".json") return "application/json";
  if (extension == ".svg") return "image/svg+xml";
  return "application/octet-stream";
}

void serve_file(WebKitURISchemeRequest* request, gpointer folder) {
  std::string path = webkit_uri_scheme_request_get_path(request);
  if (path.empty() || path == "/") path = "/index.html";
  const std::string file = static_cast<const char*>(folder) + path;
  gchar* bytes = nullptr;
  gsize size = 0;
  if (path.find("..") != std::string::npos || !g_file_get_contents(file.c_str(), &bytes, &size, nullptr)) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  GInputStream* stream = g_memory_input_stream_new_from_data(bytes, static_cast<gssize>(size), g_free);
  webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(size), content_type_of(path));
  g_object_unref(stream);
}

constexpr const char* kInvokeScript = R"JS((() => {
  const channel = window.webkit.messageHandlers.cairn;
  let next = 1;
  window.cairn = Object.freeze({
    invoke(cmd, args = {}) {
      channel.postMessage(JSON.stringify({ id: next++, cmd, args }));
      return new Promise(() => {});
    },
  });
})();
)JS";

void on_first_message(WebKitUserContentManager*, WebKitJavascriptResult*, gpointer reported) {
  if (*static_cast<bool*>(reported)) return;
  *static_cast<bool*>(reported) = true;
  std::fputs("first script\n", stdout);
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: bare_webview_window <page folder>\n", stderr);
    return 2;
  }
  if (!gtk_init_check(&argc, &argv)) {
    std::fputs("could not open the display\n", stderr);
    return 1;
  }
  WebKitWebContext* context = webkit_web_context_new();
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, "cairn");
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "cairn");
  webkit_web_context_register_uri_scheme(context, "cairn", serve_file, argv[1], nullptr);

  WebKitUserContentManager* manager = webkit_user_content_manager_new();
  WebKitUserScript* script = webkit_user_script_new(kInvokeScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(manager, script);
  webkit_user_script_unref(script);
  static bool reported = false;
  g_signal_connect(manager, "script-message-received::cairn", G_CALLBACK(on_first_message), &reported);
  webkit_user_content_manager_register_script_message_handler(manager, "cairn");

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1280, 800);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  auto* view = WEBKIT_WEB_VIEW(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", manager, nullptr));
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  webkit_web_view_load_uri(view, "cairn://localhost/");
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
