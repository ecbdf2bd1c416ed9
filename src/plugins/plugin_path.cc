/*
 * Answers the page's path commands by looking the command name up in a table of handlers, each of
 * which reads its arguments, calls one of the text functions or the base folder lookup, and turns
 * the outcome into JSON or an error. The text functions share two helpers: components feeds
 * normalize_path, and split_last feeds the dirname, basename and extname functions. join_paths and
 * resolve_paths both end in normalize_path, so their results have the same form. Base folders come
 * from environment variables, GLib, the link to the running program and the data folder carried by
 * the call.
 */
#include "plugins/plugin_path.h"

#include <glib.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <vector>

#include "plugins/handler_table.h"
#include "plugins/plugin_args.h"

namespace cairn::plugins {
namespace {

// Cuts the path at each "/" and leaves out empty pieces, so "/a//b/" gives "a" and "b". The views
// point into the caller's text, which must outlive them.
std::vector<std::string_view> components(std::string_view path) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (start <= path.size()) {
    // After the last slash find gives npos; the smaller of that and the size is the end of the
    // text, so the last component is still taken and the next start lies past the end, which stops
    // the loop.
    const std::size_t end = std::min(path.find('/', start), path.size());
    if (end > start) parts.push_back(path.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

// Keeps at least one character, so that "/" and "///" both end as "/" and the root is not lost.
std::string_view without_trailing_slashes(std::string_view path) {
  while (path.size() > 1 && path.ends_with('/')) path.remove_suffix(1);
  return path;
}

// The last component and the folder part before it, of a path without trailing slashes.
struct Split {
  std::string_view folder;  // "" when there is none
  std::string_view name;    // "" for "/"
};

// "/a/b/" splits into "/a" and "b", "a//b" into "a" and "b", and "notes" into "" and "notes".
// Callers read an empty part as a failure, and both parts are views into the argument.
Split split_last(std::string_view path) {
  path = without_trailing_slashes(path);
  if (path == "/") return {};
  const std::size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return {"", path};
  std::string_view folder = path.substr(0, slash);
  while (folder.size() > 1 && folder.ends_with('/')) folder.remove_suffix(1);
  // An empty folder here means that the one slash found stands at the start, as in "/notes", so
  // the folder is the root and not missing.
  return {folder.empty() ? std::string_view("/") : folder, path.substr(slash + 1)};
}

// A relative value counts as unset, because it would mean a different folder whenever the working
// folder changes. The value is copied, so a later change to the environment does not reach the
// result.
std::optional<std::string> environment_path(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || value[0] != '/') return std::nullopt;
  return std::string(value);
}

// An XDG base folder: the variable when it holds an absolute path, else the folder below home.
std::filesystem::path xdg_folder(const char* variable, const char* below_home) {
  if (auto value = environment_path(variable)) return *value;
  return std::filesystem::path(g_get_home_dir()) / below_home;
}

// GLib keeps ownership of the string and gives null for a folder that is not configured; the path
// made from it is a copy.
Result<std::filesystem::path> special_folder(GUserDirectory directory) {
  const char* folder = g_get_user_special_dir(directory);
  if (folder == nullptr) return Error{"the folder is not set up on this desktop"};
  return std::filesystem::path(folder);
}

// The error code form is used so that an unreadable link becomes an Error and not an exception.
Result<std::filesystem::path> running_program_folder() {
  std::error_code error;
  const auto program = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return Error{error.message()};
  return program.parent_path();
}

// A failed data folder matters just to the "App" cases. The others never look at it, so they still
// work without one.
Result<std::filesystem::path> base_folder(BaseDirectory directory, const Result<std::filesystem::path>& data_folder) {
  // The application's own folders are named like the data folder, which is named by the identifier.
  auto named_like_data = [&](const std::filesystem::path& parent) -> Result<std::filesystem::path> {
    if (!data_folder.has_value()) return data_folder.error();
    // With the data folder "/home/u/.local/share/notes" and the parent "/home/u/.config" this
    // gives "/home/u/.config/notes".
    return parent / data_folder->filename();
  };
  switch (directory) {
    case BaseDirectory::kAudio:
      return special_folder(G_USER_DIRECTORY_MUSIC);
    case BaseDirectory::kCache:
      return xdg_folder("XDG_CACHE_HOME", ".cache");
    case BaseDirectory::kConfig:
      return xdg_folder("XDG_CONFIG_HOME", ".config");
    case BaseDirectory::kData:
    case BaseDirectory::kLocalData:
      return xdg_folder("XDG_DATA_HOME", ".local/share");
    case BaseDirectory::kDocument:
      return special_folder(G_USER_DIRECTORY_DOCUMENTS);
    case BaseDirectory::kDownload:
      return special_folder(G_USER_DIRECTORY_DOWNLOAD);
    case BaseDirectory::kPicture:
      return special_folder(G_USER_DIRECTORY_PICTURES);
    case BaseDirectory::kPublic:
      return special_folder(G_USER_DIRECTORY_PUBLIC_SHARE);
    case BaseDirectory::kVideo:
      return special_folder(G_USER_DIRECTORY_VIDEOS);
    case BaseDirectory::kResource:
      return running_program_folder();
    case BaseDirectory::kTemp:
      // A relative TMPDIR is passed over like an unset one, and "/tmp" is used.
      return std::filesystem::path(environment_path("TMPDIR").value_or("/tmp"));
    case BaseDirectory::kAppConfig:
      return named_like_data(xdg_folder("XDG_CONFIG_HOME", ".config"));
    case BaseDirectory::kAppData:
    case BaseDirectory::kAppLocalData:
      return data_folder;
    case BaseDirectory::kAppCache:
      return named_like_data(xdg_folder("XDG_CACHE_HOME", ".cache"));
    case BaseDirectory::kAppLog:
      if (!data_folder.has_value()) return data_folder.error();
      return *data_folder / "logs";
    case BaseDirectory::kDesktop:
      return special_folder(G_USER_DIRECTORY_DESKTOP);
    case BaseDirectory::kExecutable:
      if (auto value = environment_path("XDG_BIN_HOME")) return std::filesystem::path(*value);
      return std::filesystem::path(g_get_home_dir()) / ".local/bin";
    case BaseDirectory::kFont:
      return xdg_folder("XDG_DATA_HOME", ".local/share") / "fonts";
    case BaseDirectory::kHome:
      return std::filesystem::path(g_get_home_dir());
    case BaseDirectory::kRuntime:
      if (auto value = environment_path("XDG_RUNTIME_DIR")) return std::filesystem::path(*value);
      // Unlike the cache, configuration and data folders, this one has no fallback below home.
      return Error{"XDG_RUNTIME_DIR is not set"};
    case BaseDirectory::kTemplate:
      return special_folder(G_USER_DIRECTORY_TEMPLATES);
  }
  // Reached by a number outside the enumeration; resolve_base_directory refuses those before its
  // cast, so this return mainly gives the function an end on every path.
  return Error{"unknown base directory"};
}

// The current folder may have been removed while the program runs. "/" then stands in, which keeps
// the base handed to resolve_paths absolute.
std::string working_folder() {
  std::error_code error;
  const auto folder = std::filesystem::current_path(error);
  return error ? std::string("/") : folder.string();
}

Result<ordered_json> text_result(Result<std::string> text) {
  if (!text.has_value()) return text.error();
  return ordered_json(std::move(text).value());
}

}  // namespace

// Works on the text alone: "a/link/.." becomes "a" even where "link" is a symbolic link to
// somewhere else. "/a/../.." gives "/", while "a/../../b" gives "../b".
std::string normalize_path(std::string_view path) {
  const bool absolute = path.starts_with('/');
  std::vector<std::string_view> kept;
  for (const std::string_view part : components(path)) {
    if (part == ".") continue;
    if (part == "..") {
      // A kept ".." cannot be taken back by another one, so "../.." stays whole. Such entries
      // occur just in relative paths, since an absolute path drops a ".." that has nothing before
      // it.
      if (!kept.empty() && kept.back() != "..") {
        kept.pop_back();
      } else if (!absolute) {
        kept.push_back(part);
      }
      continue;
    }
    kept.push_back(part);
  }
  std::string normal = absolute ? "/" : "";
  for (std::size_t index = 0; index < kept.size(); ++index) {
    // The leading "/" of an absolute path is already in place, so the separator goes before the
    // second and later components.
    if (index > 0) normal += '/';
    normal += kept[index];
  }
  return normal.empty() ? "." : normal;
}

// {"a", "/b"} is first joined to "a//b" and then normalised to "a/b". No parts, or just empty
// ones, give ".".
std::string join_paths(std::span<const std::string> parts) {
  std::string joined;
  for (const std::string& part : parts) {
    // Empty parts must not add a slash: {"", "a"} would otherwise become the absolute "/a".
    if (part.empty()) continue;
    if (!joined.empty()) joined += '/';
    joined += part;
  }
  return normalize_path(joined);
}

// With the working folder "/w", {"a", "b"} gives "/w/a/b", and {"a", "/b", "../c"} starts at "/b"
// and gives "/c". The result is absolute as long as the working folder is.
std::string resolve_paths(std::span<const std::string> parts, std::string_view working_folder) {
  std::size_t first = 0;
  // Counts from the size down to 1 and looks at index - 1, because an unsigned index could not go
  // below 0 to end the loop.
  for (std::size_t index = parts.size(); index > 0; --index) {
    if (parts[index - 1].starts_with('/')) {
      first = index - 1;
      break;
    }
  }
  std::vector<std::string> used;
  // first is 0 both when the first part is absolute and when no part is. The second test tells the
  // two apart, and the working folder goes in front in the latter case.
  if (first == 0 && (parts.empty() || !parts.front().starts_with('/'))) used.emplace_back(working_folder);
  used.insert(used.end(), parts.begin() + static_cast<std::ptrdiff_t>(first), parts.end());
  return join_paths(used);
}

// "/notes/" has the parent "/"; "notes", "/" and the empty path fail.
Result<std::string> path_dirname(std::string_view path) {
  const Split split = split_last(path);
  if (split.folder.empty()) return Error{"the path " + std::string(path) + " has no parent folder"};
  return std::string(split.folder);
}

Result<std::string> path_basename(std::string_view path, std::string_view strip_suffix) {
  std::string_view name = split_last(path).name;
  if (name.empty() || name == "." || name == "..") {
    return Error{"the path " + std::string(path) + " has no file name"};
  }
  // The name must be longer than the suffix, so that stripping never leaves an empty name: ".md"
  // with the suffix ".md" stays ".md".
  if (!strip_suffix.empty() && name.size() > strip_suffix.size() && name.ends_with(strip_suffix)) {
    name.remove_suffix(strip_suffix.size());
  }
  return std::string(name);
}

// Takes what follows the last dot, so "archive.tar.gz" gives "gz". "notes." and ".profile" both
// fail.
Result<std::string> path_extname(std::string_view path) {
  const std::string_view name = split_last(path).name;
  const std::size_t dot = name.rfind('.');
  // A leading dot names a hidden file, not an extension.
  if (name == ".." || dot == std::string_view::npos || dot == 0 || dot + 1 == name.size()) {
    return Error{"the path " + std::string(path) + " has no extension"};
  }
  return std::string(name.substr(dot + 1));
}

Result<std::filesystem::path> resolve_base_directory(std::uint32_t directory,
                                                     const Result<std::filesystem::path>& data_folder) {
  // The enumerators run from 1 to 23 without a gap, so testing the two ends is enough to make the
  // cast below name a real one. A folder added outside these ends needs the test changed too.
  if (directory < static_cast<std::uint32_t>(BaseDirectory::kAudio) ||
      directory > static_cast<std::uint32_t>(BaseDirectory::kTemplate)) {
    return Error{"unknown base directory " + std::to_string(directory)};
  }
  auto folder = base_folder(static_cast<BaseDirectory>(directory), data_folder);
  if (!folder.has_value())
    return with_cause("base directory " + std::to_string(directory) + " unavailable", folder.error());
  return folder;
}

// Returns false, with the call left unanswered, when the command is not in the table. Otherwise it
// responds exactly once, with a value or an error.
bool serve_path_command(PluginCall& call) {
  using PathCommand = Result<ordered_json> (*)(const PluginArgs& args, const PluginCall& call);
  // Commands on one path text read it first.
  using OnPathText = Result<ordered_json> (*)(const std::string& path);
  // Static and without captures, so the handlers can use it without capturing anything themselves;
  // a lambda that captures would not convert to the plain function pointer the table holds.
  static constexpr auto on_path_text = [](const PluginArgs& args, OnPathText command) -> Result<ordered_json> {
    auto path = args.required("path", read_string);
    if (!path.has_value()) return path.error();
    return command(*path);
  };
  static constexpr auto on_paths = [](const PluginArgs& args, auto command) -> Result<ordered_json> {
    auto paths = args.required("paths", read_string_list);
    if (!paths.has_value()) return paths.error();
    return ordered_json(command(*paths));
  };
  // Built on the first call and shared by later ones.
  static const HandlerTable<PathCommand> commands = {
      {"normalize",
       [](const PluginArgs& args, const PluginCall&) {
         return on_path_text(
             args, [](const std::string& path) -> Result<ordered_json> { return ordered_json(normalize_path(path)); });
       }},
      {"is_absolute",
       [](const PluginArgs& args, const PluginCall&) {
         return on_path_text(
             args, [](const std::string& path) -> Result<ordered_json> { return ordered_json(path.starts_with('/')); });
       }},
      {"dirname",
       [](const PluginArgs& args, const PluginCall&) {
         return on_path_text(args, [](const std::string& path) { return text_result(path_dirname(path)); });
       }},
      {"extname",
       [](const PluginArgs& args, const PluginCall&) {
         return on_path_text(args, [](const std::string& path) { return text_result(path_extname(path)); });
       }},
      {"basename",
       [](const PluginArgs& args, const PluginCall&) -> Result<ordered_json> {
         auto path = args.required("path", read_string);
         if (!path.has_value()) return path.error();
         auto ext = args.optional("ext", read_string);
         if (!ext.has_value()) return ext.error();
         return text_result(path_basename(*path, ext->value_or("")));
       }},
      {"join",
       [](const PluginArgs& args, const PluginCall&) {
         return on_paths(args, [](const std::vector<std::string>& paths) { return join_paths(paths); });
       }},
      {"resolve",
       [](const PluginArgs& args, const PluginCall&) {
         // The working folder is read anew for each call, so the answer follows a change of
         // folder.
         return on_paths(args,
                         [](const std::vector<std::string>& paths) { return resolve_paths(paths, working_folder()); });
       }},
      {"resolve_directory",
       [](const PluginArgs& args, const PluginCall& call) -> Result<ordered_json> {
         auto directory = args.required("directory", read_u32);
         if (!directory.has_value()) return directory.error();
         auto path = args.optional("path", read_string);
         if (!path.has_value()) return path.error();
         auto folder = resolve_base_directory(*directory, call.data_folder);
         if (!folder.has_value()) return folder.error();
         // A missing path becomes an empty part, which join_paths skips, so the answer is the
         // folder itself. An absolute path does not replace the folder: "/x" lands below it.
         const std::string parts[] = {folder->string(), path->value_or("")};
         return ordered_json(join_paths(parts));
       }},
  };
  const PathCommand* command = commands.find(call.command);
  if (command == nullptr) return false;
  call.respond((*command)(PluginArgs(call.command, call.args), call));
  return true;
}

}  // namespace cairn::plugins
