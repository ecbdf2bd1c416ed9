/*
 * Loads the module embedded in the program, finds its entry function and hands the process over to
 * it; a failed load goes to fail_start with the reason.
 */
#include "window_module.h"

#include <cstdlib>
#include <string>

#include "app/run_app.h"
#include "app/start_failure.h"
#include "platform/embedded_module.h"

// Only the addresses matter: the module's bytes lie between these two symbols.
extern "C" const unsigned char cairn_window_module_start[];
extern "C" const unsigned char cairn_window_module_end[];

namespace cairn {

void run_window_module() {
  auto entry = platform::load_embedded_module({.name = "the window",
                                               .start = cairn_window_module_start,
                                               .end = cairn_window_module_end,
                                               .entry = "cairn_run_window"});
  if (!entry.has_value()) app::fail_start(std::string(app::kRunFailed) + entry.error().message);
  auto* run = reinterpret_cast<void (*)()>(*entry);
  run();
  // Keeps the [[noreturn]] promise if run() comes back.
  std::_Exit(0);  // cairn_run_window ends the process itself
}

}  // namespace cairn
