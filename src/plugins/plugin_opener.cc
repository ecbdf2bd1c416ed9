/*
 * Opens links and files for the page with the desktop's own programs, after checking them against
 * the scopes of the call. serve_opener_command picks a checker by command name, the checker reads
 * the target from the arguments and passes it to check_open_url or check_open_path, and only a
 * target that comes back without an error reaches hand_to_desktop. The page script leads into the
 * same path by turning clicks on links into open_url calls.
 */
#include "plugins/plugin_opener.h"

#include <glib.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "base/log.h"
#include "base/os_error.h"
#include "platform/file_mask.h"
#include "platform/glib_owner.h"
#include "plugins/handler_table.h"
#include "plugins/permissions.h"
#include "plugins/plugin_args.h"
#include "plugins/plugin_path.h"

namespace cairn::plugins {
namespace {

// The marker property makes a second run in the same window return at once, so one click is not
// handed over twice. The href of an SVG link is an object, hence baseVal. A plain click on a link
// without the _blank target is left to the page; with Ctrl or Shift held it is handed over.
constexpr std::string_view kScript = R"JS((() => {
  if (window.__cairnLinks) return;
  Object.defineProperty(window, "__cairnLinks", { value: true });
  const handed = new Set(["http:", "https:", "mailto:", "tel:"]);
  // Bubbling, so that a handler of the page that already took the click wins.
  document.addEventListener("click", (event) => {
    if (event.defaultPrevented || event.button !== 0) return;
    const link = event.target instanceof Element ? event.target.closest("a[href]") : null;
    if (!link) return;
    const href = typeof link.href === "string" ? link.href : link.href.baseVal;
    let address;
    try {
      address = new URL(href, document.baseURI);
    } catch {
      return;
    }
    if (!handed.has(address.protocol)) return;
    if (link.target !== "_blank" && !event.ctrlKey && !event.shiftKey) return;
    event.preventDefault();
    window.cairn.invoke("plugin:opener|open_url", { url: address.href })
      .catch((error) => console.warn("link not opened:", error));
  });
})();
)JS";

std::string joined(std::span<const std::string_view> patterns) {
  std::string text;
  for (const std::string_view pattern : patterns) {
    if (!text.empty()) text += ", ";
    text += pattern;
  }
  return text;
}

// Resolves symbolic links and ".." so that scopes are matched against where a file really is.
// realpath allocates its result, which is copied and then freed here; error is written only on
// failure.
std::optional<std::filesystem::path> real_path(const std::string& path, int* error) {
  char* resolved = ::realpath(path.c_str(), nullptr);
  if (resolved == nullptr) {
    *error = errno;
    return std::nullopt;
  }
  std::filesystem::path real(resolved);
  std::free(resolved);
  return real;
}

// Carries the target to the exit callback, which runs after the call has returned; the watch's
// destroy callback deletes it.
struct OpenerChild {
  std::string target;
};

// Starts the first opener that exists. The child is reaped by the main loop when it ends; the page is
// answered as soon as it has started, since an opener may stay for as long as what it opened.
Result<void> hand_to_desktop(const std::string& target) {
  for (const auto& command : opener_commands(target)) {
    std::vector<char*> argv;
    // The pointers borrow from command, which outlives the spawn; the closing null marks the end
    // of the list.
    for (const std::string& argument : command) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    GPid pid = 0;
    GError* raw_error = nullptr;
    // G_SPAWN_DO_NOT_REAP_CHILD leaves the exit status for the child watch below, which needs it
    // to log a failure.
    const auto flags =
        static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD | G_SPAWN_STDOUT_TO_DEV_NULL);
    // What the opener opens (a browser, a file manager) makes its files with the user's own mask.
    const GSpawnChildSetupFunc user_mask = [](gpointer) { ::umask(platform::desktop_file_mask()); };
    if (g_spawn_async(nullptr, argv.data(), nullptr, flags, user_mask, nullptr, &pid, &raw_error)) {
      g_child_watch_add_full(
          G_PRIORITY_DEFAULT, pid,
          [](GPid child, gint status, gpointer data) {
            const auto* opened = static_cast<OpenerChild*>(data);
            GError* raw_failure = nullptr;
            const bool succeeded = g_spawn_check_wait_status(status, &raw_failure);
            const platform::GErrorPtr failure(raw_failure);
            if (!succeeded) {
              log_line(kShellLog, "the desktop's opener could not open " + opened->target + ": " + failure->message);
            }
            g_spawn_close_pid(child);
          },
          new OpenerChild{target}, [](gpointer data) { delete static_cast<OpenerChild*>(data); });
      return {};
    }
    const platform::GErrorPtr error(raw_error);
    // Only a missing program moves on to the next command: without xdg-open, gio is tried. Another
    // failure ends the search with its message.
    const bool missing = error->domain == G_SPAWN_ERROR && error->code == G_SPAWN_ERROR_NOENT;
    if (!missing) return Error{"could not open " + target + ": " + error->message};
  }
  return Error{"could not open " + target + ": no opener found (xdg-open, gio)"};
}

}  // namespace

std::string_view opener_page_script() { return kScript; }

Result<std::string> check_open_url(std::string_view url, std::span<const std::string_view> scope) {
  for (const char byte : url) {
    // The cast matters where char is signed: the UTF-8 byte 0xC3 would be -61 there and count as a
    // control character.
    if (static_cast<unsigned char>(byte) <= 0x20 || byte == 0x7f) {
      return Error{"refused to open " + std::string(url) + ": a link holds no white space or control character"};
    }
  }
  for (const std::string& pattern : expand_scope(scope, "")) {
    if (scope_matches(ScopeKind::kAddress, pattern, url)) return std::string(url);
  }
  return Error{"refused to open " + std::string(url) + ": only links that match " + joined(scope) + " are opened"};
}

Result<std::filesystem::path> check_open_path(std::string_view path, const std::filesystem::path& data_folder,
                                              std::span<const std::string_view> scope) {
  const std::string requested(path);
  auto refused = [&] {
    return Error{"refused to open " + requested + ": only files that match " + joined(scope) + " are opened"};
  };
  // A null byte would end the C string early: "/a/b", a null and ".txt" would be resolved as
  // "/a/b".
  if (!path.starts_with('/') || requested.find('\0') != std::string::npos) return refused();
  int error = 0;
  // The folder is resolved as well because the file is. If /home/data links to /mnt/data, a file
  // in it resolves below /mnt/data and would miss a pattern built on /home/data.
  const auto real_data = real_path(data_folder.string(), &error);
  if (!real_data.has_value()) return refused();
  auto in_scope = [&](const std::string& folder, const std::string& file) {
    for (const std::string& pattern : expand_scope(scope, folder)) {
      if (scope_matches(ScopeKind::kPath, pattern, file)) return true;
    }
    return false;
  };
  const auto real = real_path(requested, &error);
  if (!real.has_value()) {
    // Missing, and it would be in scope: say that it is missing rather than that it is not allowed.
    if (error == ENOENT && in_scope(real_data->string(), normalize_path(requested))) {
      return Error{"could not open " + requested + ": " + os_error_text(error)};
    }
    // A missing file outside the scope gets the same refusal as an existing one there, so the
    // answer does not tell the page which it is.
    return refused();
  }
  if (!in_scope(real_data->string(), real->string())) return refused();
  struct stat info {};
  // Folders and devices end here even when a pattern matches them.
  if (::stat(real->c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
    return Error{"could not open " + requested + ": not a regular file"};
  }
  // The resolved path is returned, so the opener gets the path that was matched and not the link
  // the page named.
  return *real;
}

std::vector<std::vector<std::string>> opener_commands(const std::string& target) {
  // The order is the preference. The target is an argument of its own and passes through no shell,
  // so spaces or quotes in it need no escaping.
  return {{"xdg-open", target}, {"gio", "open", target}};
}

namespace {

// The text of the target under `key`. Which program opens it is the desktop's choice, never the page's.
Result<std::string> target_text(const PluginArgs& args, std::string_view key) {
  auto text = args.required(key, read_string);
  if (!text.has_value()) return text.error();
  auto with = args.optional("with", read_string);
  if (!with.has_value()) return with.error();
  if (with->has_value()) return args.error("with", Error{"opening with a chosen program is not allowed"});
  return text;
}

Result<std::string> checked_url(const PluginCall& call) {
  auto text = target_text(PluginArgs(call.command, call.args), "url");
  if (!text.has_value()) return text.error();
  return check_open_url(*text, call.scopes.open_url);
}

// A data folder that could not be determined is reported with its own error, before the path is
// checked.
Result<std::string> checked_path(const PluginCall& call) {
  auto text = target_text(PluginArgs(call.command, call.args), "path");
  if (!text.has_value()) return text.error();
  if (!call.data_folder.has_value()) return call.data_folder.error();
  auto file = check_open_path(*text, *call.data_folder, call.scopes.open_path);
  if (!file.has_value()) return file.error();
  return file->string();
}

}  // namespace

bool serve_opener_command(PluginCall& call) {
  // Each gives the target the call names, checked against its scope.
  using CheckedTarget = Result<std::string> (*)(const PluginCall& call);
  static const HandlerTable<CheckedTarget> commands = {
      {"open_path", checked_path},
      {"open_url", checked_url},
  };
  const CheckedTarget* checked_target = commands.find(call.command);
  // False is returned without a response; for a known command, each path below responds exactly
  // once and returns true.
  if (checked_target == nullptr) return false;
  auto target = (*checked_target)(call);
  if (!target.has_value()) {
    call.respond(target.error());
    return true;
  }
  // Success means that the opener was started; if it fails later, that is only logged.
  auto opened = hand_to_desktop(*target);
  call.respond(opened.has_value() ? Result<ordered_json>(ordered_json(nullptr)) : Result<ordered_json>(opened.error()));
  return true;
}

}  // namespace cairn::plugins
