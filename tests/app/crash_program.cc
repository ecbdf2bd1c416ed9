// A program that starts the application's crash reporting the way cairn-note does, with the endpoint it
// is given instead of the built-in one, and then crashes as asked:
//   crash_program <endpoint> start   start, send what earlier crashes spooled, end normally
//   crash_program <endpoint> throw   an exception leaves a worker thread
//   crash_program <endpoint> segv    a worker thread writes to a page that may not be written
//   crash_program <endpoint> wait    write "ready" once started, then wait for the end of input (or a
//                                    signal someone sends)

#include <pthread.h>
#include <sys/mman.h>

#include <cstdio>
#include <stdexcept>
#include <string_view>
#include <thread>

#include "app/app_identity.h"
#include "app/crash_reports.h"
#include "crash/crash_client.h"
#include "host/app_handle.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fputs("usage: crash_program <endpoint> start|throw|segv|wait\n", stderr);
    return 2;
  }
  const auto crash_reports = cairn::app::init_crash_reporter(argv[1]);
  const cairn::host::AppHandle app(nullptr, cairn::platform::resolve_app_folders(cairn::app::kAppIdentifier),
                                   [](std::string_view, const cairn::ordered_json&) {});
  cairn::app::load_crash_reports_flag(app);

  // Only a plain start sends the spool, so that a crash leaves the spool as the test made it.
  const std::string_view mode = argv[2];
  if (mode == "start") {
    cairn::crash::send_spooled_crash_events();
  } else if (mode == "throw") {
    std::thread worker([] {
      pthread_setname_np(pthread_self(), "crash-worker");
      throw std::runtime_error("could not open /home/alice/notes/plan.md");
    });
    worker.join();
  } else if (mode == "segv") {
    std::thread worker([] {
      pthread_setname_np(pthread_self(), "crash-worker");
      void* page = ::mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
      *static_cast<volatile int*>(page) = 1;
    });
    worker.join();
  } else if (mode == "wait") {
    std::puts("ready");
    std::fflush(stdout);
    while (std::getchar() != EOF) {
    }
  } else {
    return 2;
  }
  return 0;
}
