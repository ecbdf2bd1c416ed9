// The program's own start (src/main.cc), for window_start_bench: the same libraries, linked the same
// way, and the same window, page and services. The one addition is a hook that writes "first script"
// on standard output when the page's first script message reaches the program, the moment the
// bare window (bare_webview_window.cc) reports; the program then goes on running until it is killed.

#include <webkit2/webkit2.h>

#include <cstdio>

#include "app/run_app.h"
#include "app/run_window.h"

namespace {

gboolean on_script_message(GSignalInvocationHint*, guint, const GValue*, gpointer) {
  std::fputs("first script\n", stdout);
  std::fflush(stdout);
  return FALSE;  // heard once: the hook is removed
}

}  // namespace

int main(int argc, char** argv) {
  // A signal is known once its class exists; the class stays for the life of the process.
  g_type_class_ref(WEBKIT_TYPE_USER_CONTENT_MANAGER);
  g_signal_add_emission_hook(g_signal_lookup("script-message-received", WEBKIT_TYPE_USER_CONTENT_MANAGER), 0,
                             on_script_message, nullptr, nullptr);
  return cairn::app::run_app(argc, argv, cairn::app::run_app_window);
}
