/*
 * Assembles what the web view host runs with: its window, where the page comes from and what the
 * page may do. One function does the assembling on the calling thread; the other runs it on a
 * thread with a fixed stack size and waits. The context, or the text of a failure, comes back
 * through a struct on the waiting caller's stack.
 */
#include "app/app_context.h"

#include <pthread.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <optional>

#include "app/engine_folders.h"
#include "app/page_config.h"
#include "app/start_failure.h"
#include "base/thread_name.h"
#include "cairn_dist_assets.h"

namespace cairn::app {
namespace {

constexpr std::size_t kStartupStackBytes = std::size_t{8} << 20;

struct StartupWork {
  std::optional<AppContext> context;
  std::string failure;
};

}  // namespace

AppContext build_app_context() {
  AppContext context;
  context.webview.windows.push_back(main_window_config());
#ifdef CAIRN_DEV_SERVER_URL
  context.webview.dev_server_url = CAIRN_DEV_SERVER_URL;
#else
  // Held by pointer, so the assets must outlive the context.
  context.webview.assets = &dist_assets();
#endif
  context.webview.content_security_policy = content_security_policy(ServiceHosts{});
  context.webview.capabilities = page_capabilities();
  context.webview.plugin_scopes = {page_scopes().file_system, page_scopes().open_url, page_scopes().open_path};
  context.webview.engine_folders = prepare_engine_folders();
  return context;
}

AppContext build_app_context_on_startup_thread() {
  StartupWork work;
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstacksize(&attributes, kStartupStackBytes);
  pthread_t thread;
  const int created = pthread_create(
      &thread, &attributes,
      [](void* data) -> void* {
        auto* work = static_cast<StartupWork*>(data);
        // An exception leaving the thread's start function would end the process through
        // std::terminate, so its text is kept for the caller to report.
        try {
          work->context = build_app_context();
        } catch (const std::exception& error) {
          work->failure = error.what();
        }
        return nullptr;
      },
      &work);
  pthread_attr_destroy(&attributes);
  if (created != 0) fail_start("unable to create thread with 8MiB stack");
  // The thread's id stays valid until the join, even if the build has already finished.
  name_thread(thread, "cairn-startup");
  pthread_join(thread, nullptr);
  if (!work.context.has_value()) fail_start("could not build the application context: " + work.failure);
  return std::move(*work.context);
}

}  // namespace cairn::app
