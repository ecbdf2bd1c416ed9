#pragma once

// The file-system plugin: the page's file commands, confined to the application data folder and
// everything below it (the file-system scope). Paths are absolute, or relative to the folder named by
// number in options.baseDir; ".." is refused, and a link that leads out of the folder is not followed.
//   exists stat lstat read_dir read_file read_text_file read_text_file_lines   {path, options?}
//   mkdir {path, options?{recursive, mode}}          remove {path, options?{recursive}}
//   write_file {path, data: bytes, options?{append, create, createNew, mode}}, write_text_file (data: text)
//   truncate {path, len?}    copy_file {fromPath, toPath}    rename {oldPath, newPath}
//   create {path} and open {path, options?{read, write, append, truncate, create, createNew, mode}}
//     answer an id for read {rid, len}, write {rid, data}, seek {rid, offset, whence}, fstat {rid},
//     ftruncate {rid, len?}; read_text_file_lines answers an id for read_text_file_lines_next {rid},
//     which answers [line, false] per line and [null, true] at the end
//   watch {paths, options?{recursive, delayMs}} answers an id for unwatch {rid}; see fs_watch.h
// File work runs in order on one thread of the plugin's own, off the main loop; watching runs on the
// main loop. Bytes travel as lists of numbers 0 to 255.

#include "plugins/plugin_call.h"

namespace cairn::plugins {

// The plugin with its own open files, line readers and watches; they live as long as the server.
PluginServer make_fs_plugin();

}  // namespace cairn::plugins
