#pragma once

// The process's file-creation mask. Everything the application writes (its own files, SQLite's
// journals, WebKitGTK's storage) holds note text, so the process creates files for the user
// alone. Programs it starts for the user (the desktop's opener and what that opens) get the mask the
// user had, so that their files are made as the user expects.

#include <sys/types.h>

namespace cairn::platform {

// Sets the mask to 077 and remembers the one the process started with. Call once, first thing.
void make_new_files_private();

// The mask the process started with (022 when make_new_files_private was never called). Safe to call
// in a forked child before exec.
mode_t desktop_file_mask();

}  // namespace cairn::platform
