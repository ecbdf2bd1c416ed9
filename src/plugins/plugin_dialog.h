#pragma once

// The dialog plugin, on GTK's own dialogs, each modal to the asking window:
//   message {message, title?, kind?, okButtonLabel?}   a message with one button; null once closed
//   open {options?}   files or folders to open: null when cancelled, a path, or a list of paths
//                     when `multiple` is set
//   save {options?}   a file name to save to: null when cancelled, else the path
// A dialog answers when the user closes it. Main thread.

#include <optional>
#include <string>
#include <vector>

#include "base/json_read.h"
#include "base/result.h"
#include "plugins/plugin_call.h"

namespace cairn::plugins {

bool serve_dialog_command(PluginCall& call);

enum class MessageKind { kInfo, kWarning, kError };

struct MessageDialogRequest {
  std::string message;
  std::optional<std::string> title;
  MessageKind kind = MessageKind::kInfo;
  std::optional<std::string> ok_label;
};
Result<MessageDialogRequest> read_message_request(const json& args);

struct FileFilter {
  std::string name;
  std::vector<std::string> extensions;  // without the dot; "*" for any
};

enum class FileDialogKind { kOpen, kSave };

// The `options` of open and save (save knows no multiple, directory or recursive).
struct FileDialogRequest {
  FileDialogKind kind = FileDialogKind::kOpen;
  std::optional<std::string> title;
  std::vector<FileFilter> filters;
  std::optional<std::string> default_path;
  bool multiple = false;
  bool directory = false;
  bool can_create_directories = true;
};
Result<FileDialogRequest> read_file_dialog_request(FileDialogKind kind, const json& args);

// The chooser's glob patterns for one filter, matching either case: "pdf" -> "*.[pP][dD][fF]".
std::vector<std::string> filter_patterns(const FileFilter& filter);

}  // namespace cairn::plugins
