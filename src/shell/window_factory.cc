/*
 * Builds a GTK window around a WebKit view and connects what the two report to the host's
 * callbacks. make_page_window sets up the window, then the content manager with its scripts and
 * message handler, then the view, which needs that manager at construction. Its result goes to
 * load_and_show, which starts the page and decides on visibility. State for a signal handler lives
 * on the heap with its connection, so nothing here is global.
 */
#include "shell/window_factory.h"

#include <string_view>
#include <utility>

#include "base/log.h"
#include "platform/glib_owner.h"
#include "plugins/plugin_opener.h"
#include "shell/page_bridge.h"
#include "shell/page_route.h"

namespace cairn::shell {
namespace {

// Connects `handler` to `signal` of `instance`, which keeps the handler's data until it goes.
template <class Data>
void connect_owned(gpointer instance, const char* signal, GCallback handler, Data data) {
  // The heap copy is deleted by the closure's destroy notify, so the handler must cast its data
  // pointer back to exactly this Data type.
  g_signal_connect_data(
      instance, signal, handler, new Data(std::move(data)),
      [](gpointer owned, GClosure*) { delete static_cast<Data*>(owned); }, GConnectFlags{});
}

// TRUE tells WebKit the decision is made here, FALSE leaves it to WebKit's default handling.
gboolean decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                       const std::string& page_url) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  // Response decisions stop here too; the cast below holds only for navigation decisions.
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  // A string_view must not be built from a null pointer, so a missing address becomes an empty
  // one.
  const std::string_view address = uri != nullptr ? uri : "";
  if (address == "about:blank" || is_page_address(page_url, address)) return FALSE;
  log_line(kShellLog, "refused to leave the application's page for another address");
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

void add_page_script(WebKitUserContentManager* manager, const char* source) {
  // Subframes do not get the script; in the top frame it runs before the page's own scripts. The
  // null lists put no limit on addresses.
  WebKitUserScript* script = webkit_user_script_new(source, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(manager, script);
  // The manager holds its own reference, so the one from creation is dropped.
  webkit_user_script_unref(script);
}

}  // namespace

PageWindow make_page_window(const WindowConfig& config, WebKitWebContext* context, std::string page_url,
                            WindowEvents events) {
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), config.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(window), config.width, config.height);
  GdkGeometry hints{};
  hints.min_width = config.min_width;
  hints.min_height = config.min_height;
  gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &hints, GDK_HINT_MIN_SIZE);
  gtk_window_set_resizable(GTK_WINDOW(window), config.resizable);
  gtk_window_set_decorated(GTK_WINDOW(window), config.decorations);
  // With one coordinate alone and no centring, the window manager picks the place.
  if (config.centered) {
    gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
  } else if (config.x.has_value() && config.y.has_value()) {
    gtk_window_move(GTK_WINDOW(window), *config.x, *config.y);
  }
  gtk_window_set_keep_above(GTK_WINDOW(window), config.always_on_top);
  if (config.maximized) gtk_window_maximize(GTK_WINDOW(window));
  if (config.transparent) {
    // The visual has to be chosen before the window is realized. It is null where the screen has
    // no alpha visual, and the default one then stays.
    GdkVisual* visual = gdk_screen_get_rgba_visual(gtk_widget_get_screen(window));
    if (visual != nullptr) gtk_widget_set_visual(window, visual);
    gtk_widget_set_app_paintable(window, TRUE);
  }

  const platform::GObjectPtr<WebKitUserContentManager> manager(webkit_user_content_manager_new());
  add_page_script(manager.get(), std::string(page_bridge_script()).c_str());
  add_page_script(manager.get(), plugins::opener_page_script().data());
  using MessageHandler = std::function<void(WebKitJavascriptResult*)>;
  // Connected before the channel is registered, so no message can arrive without a handler.
  connect_owned(manager.get(), ("script-message-received::" + std::string(kBridgeChannel)).c_str(),
                G_CALLBACK(+[](WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
                  (*static_cast<MessageHandler*>(data))(result);
                }),
                MessageHandler(std::move(events.on_message)));
  webkit_user_content_manager_register_script_message_handler(manager.get(), std::string(kBridgeChannel).c_str());

  // Both properties can be set only at construction, hence g_object_new.
  auto* view = WEBKIT_WEB_VIEW(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", manager.get(), nullptr));
  if (config.transparent) {
    const GdkRGBA clear{0, 0, 0, 0};
    webkit_web_view_set_background_color(view, &clear);
  }
  connect_owned(view, "decide-policy",
                G_CALLBACK(+[](WebKitWebView* web_view, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                               gpointer data) -> gboolean {
                  return decide_policy(web_view, decision, type, *static_cast<std::string*>(data));
                }),
                std::move(page_url));
  // The container sinks the view's floating reference, so the window owns the view from here on.
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  using DestroyHandler = std::function<void()>;
  connect_owned(window, "destroy",
                G_CALLBACK(+[](GtkWidget*, gpointer data) { (*static_cast<DestroyHandler*>(data))(); }),
                DestroyHandler(std::move(events.on_destroyed)));
  // Plain pointers that hold no reference, so they do not keep the window alive.
  return PageWindow{GTK_WINDOW(window), view};
}

void load_and_show(const PageWindow& window, const WindowConfig& config, const std::string& address) {
  webkit_web_view_load_uri(window.view, address.c_str());
  if (config.visible) {
    gtk_widget_show_all(GTK_WIDGET(window.window));
    if (config.focused) gtk_window_present(window.window);
  } else {
    // Shown later through the window commands; the view still loads and serves its page.
    gtk_widget_show(GTK_WIDGET(window.view));
  }
}

}  // namespace cairn::shell
