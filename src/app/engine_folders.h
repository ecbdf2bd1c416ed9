#pragma once

// The web engine's folders for the page's storage and caches, named after the application's
// identifier: <data folder>/webview and <cache folder>/webview. Until now the engine kept them in
// $XDG_DATA_HOME/cairn-note and $XDG_CACHE_HOME/cairn-note (named after the program file); those are
// moved once to their new place. Called once at start-up, before the window's host is made.

#include "base/result.h"
#include "shell/webview_host.h"

namespace cairn::app {

// The folders to give the web engine. An old folder is moved when its new place does not exist yet;
// an existing new folder is never replaced. When the move fails, that is logged and the old folder
// is used as it is, so the library the user had stays in view. Fails only when the data or cache
// folder cannot be resolved.
Result<shell::EngineFolders> prepare_engine_folders();

}  // namespace cairn::app
