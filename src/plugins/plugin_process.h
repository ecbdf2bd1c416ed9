#pragma once

// The process plugin: "restart" starts the program afresh in the same process, with the arguments it
// was started with, from the program file's name (so that an updated program starts in its new form).
// The plugin reads the arguments and hands them to the host, which ends the application the orderly
// way (the services finish their queued work, WebKitGTK's processes end) and only then replaces
// the process with restart_process. The page is answered only when the arguments cannot be read.
// Main thread.

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "plugins/plugin_call.h"

namespace cairn::plugins {

// Takes a restart over from the page's call: `argv` are the arguments to start again with.
using RestartRequest = std::function<void(std::vector<std::string> argv)>;

PluginServer make_process_plugin(RestartRequest restart);

// Replaces the process image with the program file run with `argv`: by the file's name, or the
// running image when that name no longer leads anywhere. Returns only when it fails, with the reason.
Error restart_process(const std::vector<std::string>& argv);

// The arguments in the form the kernel shows them (/proc/<pid>/cmdline): each ended by a NUL byte.
Result<std::vector<std::string>> parse_command_line(std::string_view cmdline);

// Replaces the process image with `program` run with `argv`. Every descriptor above standard error is
// marked close-on-exec first, so that nothing the old image held open (the display connection with its
// key grab, locks, pipes to workers) lives on unseen in the new one, while a failed exec leaves the
// running process whole. Returns only when it fails, with the reason.
Error exec_with_fresh_descriptors(const std::string& program, const std::vector<std::string>& argv);

}  // namespace cairn::plugins
