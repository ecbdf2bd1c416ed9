#pragma once

// Adapters of the document-conversion commands, and the setup step that starts their worker.

#include "app/dispatcher.h"
#include "host/app_handle.h"

namespace cairn::app {

void register_docling_commands(Dispatcher& dispatcher);

// Starts the document-conversion worker and registers its DoclingWorker. The worker program is looked
// for beside the project folder fixed at build time; a test may point it elsewhere with the
// environment variable CAIRN_DOCLING_PROJECT_DIR, read here once, which must name an existing folder
// by an absolute path (otherwise it is ignored, with a log line). Ends the process when the worker's
// thread cannot start.
void manage_docling_worker(const host::AppHandle& app);

}  // namespace cairn::app
