#pragma once

// The process plugin: "restart" starts the program afresh in the same process, with the arguments it
// was started with, from the program file's name (so that an updated program starts in its new form).
// It answers only when the restart failed. Main thread.

#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "plugins/plugin_call.h"

namespace cairn::platform {

bool serve_process_command(PluginCall& call);

// The arguments in the form the kernel shows them (/proc/<pid>/cmdline): each ended by a NUL byte.
Result<std::vector<std::string>> parse_command_line(std::string_view cmdline);

// Replaces the process image with `program` run with `argv`. Every descriptor above standard error is
// marked close-on-exec first, so that nothing the old image held open (the display connection with its
// key grab, locks, pipes to workers) lives on unseen in the new one, while a failed exec leaves the
// running process whole. Returns only when it fails, with the reason.
Error exec_with_fresh_descriptors(const std::string& program, const std::vector<std::string>& argv);

}  // namespace cairn::platform
