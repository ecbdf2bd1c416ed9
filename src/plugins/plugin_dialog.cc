/*
 * Reads the arguments of the message, open and save commands into request records, then shows the
 * matching GTK dialog and answers from its signals. Bad arguments are answered at once and no
 * dialog appears. Otherwise the respond function moves into a heap object tied to the dialog's
 * signal handlers, so the serving function returns while the dialog is still open. That object is
 * freed by the handler's own clean-up function, not by the handlers. File filters are rewritten as
 * glob patterns that match either letter case.
 */
#include "plugins/plugin_dialog.h"

#include <gtk/gtk.h>

#include <cctype>
#include <functional>
#include <memory>

#include "platform/glib_owner.h"
#include "plugins/handler_table.h"
#include "plugins/plugin_args.h"

namespace cairn::plugins {
namespace {

using Respond = std::function<void(Result<ordered_json>)>;

// A dialog's answer, given once: when the user answers, or with nothing when the dialog goes first
// (its window was closed with the application's).
struct Pending {
  // Shared by the "response" and "destroy" handlers of a message dialog, and freed along with the
  // "destroy" handler.
  Respond respond;
  bool answered = false;

  void answer(Result<ordered_json> result) {
    // Closing by the button comes through here twice: the response answers, then destroying the
    // dialog emits "destroy", which tries again. The flag is set before respond runs, so a call
    // arriving from within respond is dropped too.
    if (answered) return;
    answered = true;
    respond(std::move(result));
  }
};

Result<std::vector<std::string>> read_extensions(const json& value) {
  auto extensions = read_string_list(value);
  if (!extensions.has_value()) return extensions.error();
  for (std::string& extension : *extensions) {
    // Both ".pdf" and "pdf" become "pdf". filter_patterns puts "*." in front itself, so a dot left
    // here would ask for names with two. Only one dot goes: ".tar.gz" becomes "tar.gz".
    if (extension.starts_with('.')) extension.erase(0, 1);
  }
  return extensions;
}

Result<FileFilter> read_filter(const json& value) {
  static constexpr std::string_view kFields[] = {"name", "extensions"};
  auto record = RecordReader::open(value, "DialogFilter", kFields);
  if (!record.has_value()) return record.error();
  auto name = record->required("name", read_string);
  if (!name.has_value()) return name.error();
  auto extensions = record->required("extensions", read_extensions);
  if (!extensions.has_value()) return extensions.error();
  return FileFilter{std::move(name).value(), std::move(extensions).value()};
}

Result<std::vector<FileFilter>> read_filters(const json& value) { return read_list(value, read_filter); }

// Shows the message and returns at once; the answer is null however the dialog ends. The texts are
// copied into the widgets, so the request need not outlive this call.
void show_message(const MessageDialogRequest& request, GtkWindow* parent, Respond respond) {
  const GtkMessageType type = request.kind == MessageKind::kError     ? GTK_MESSAGE_ERROR
                              : request.kind == MessageKind::kWarning ? GTK_MESSAGE_WARNING
                                                                      : GTK_MESSAGE_INFO;
  // Destroying the parent destroys the dialog as well, which emits "destroy" and so still answers
  // the page.
  const auto flags = static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT);
  // "%s": the page's text is shown as it is, never read as a format.
  GtkWidget* dialog = gtk_message_dialog_new(parent, flags, type, GTK_BUTTONS_NONE, "%s", request.message.c_str());
  gtk_dialog_add_button(GTK_DIALOG(dialog), request.ok_label.value_or("_OK").c_str(), GTK_RESPONSE_OK);
  gtk_window_set_title(GTK_WINDOW(dialog), request.title.value_or("").c_str());
  auto* pending = new Pending{std::move(respond)};
  g_signal_connect(dialog, "response", G_CALLBACK(+[](GtkDialog* self, gint, gpointer data) {
                     // The response id is ignored, since the button and closing the window mean
                     // the same. The answer has to come before the destroy call, which may release
                     // the Pending behind data; nothing after that call may touch it.
                     static_cast<Pending*>(data)->answer(ordered_json(nullptr));
                     gtk_widget_destroy(GTK_WIDGET(self));
                   }),
                   pending);
  // The clean-up function hangs on this handler because "destroy" is the last signal to use the
  // Pending. It runs when GLib drops the handler, after the handler has finished.
  g_signal_connect_data(
      dialog, "destroy",
      G_CALLBACK(+[](GtkWidget*, gpointer data) { static_cast<Pending*>(data)->answer(ordered_json(nullptr)); }),
      pending, [](gpointer data, GClosure*) { delete static_cast<Pending*>(data); }, GConnectFlags{});
  gtk_widget_show(dialog);
}

// Picks what the chooser shows first. An existing absolute folder is opened; otherwise a save
// splits the path into folder and suggested name, and an open selects the file itself.
void set_default_path(GtkFileChooser* chooser, const FileDialogRequest& request) {
  if (!request.default_path.has_value() || request.default_path->empty()) return;
  const std::filesystem::path path(*request.default_path);
  std::error_code error;
  // The error_code overload makes a path that can't be examined count as no folder instead of
  // throwing out of the command.
  if (path.is_absolute() && std::filesystem::is_directory(path, error)) {
    gtk_file_chooser_set_current_folder(chooser, path.c_str());
    return;
  }
  if (request.kind == FileDialogKind::kSave) {
    // For "/home/u/report.pdf" this opens "/home/u" and suggests "report.pdf". For plain
    // "report.pdf" only the name is suggested and the chooser picks the folder.
    if (path.has_parent_path() && path.is_absolute())
      gtk_file_chooser_set_current_folder(chooser, path.parent_path().c_str());
    gtk_file_chooser_set_current_name(chooser, path.filename().c_str());
    return;
  }
  // A relative path is ignored when opening, as there is no folder to take it from.
  if (path.is_absolute()) gtk_file_chooser_set_filename(chooser, path.c_str());
}

ordered_json chosen_paths(GtkFileChooser* chooser, bool multiple) {
  ordered_json paths = ordered_json::array();
  // The list and each file in it belong to the caller, and this owner releases both.
  const platform::GObjectSListPtr files(gtk_file_chooser_get_files(chooser));
  for (GSList* item = files.get(); item != nullptr; item = item->next) {
    // Only files with a local path can be used by the page; others (remote places) are left out.
    if (const platform::GCharsPtr path(g_file_get_path(G_FILE(item->data))); path != nullptr) {
      paths.push_back(std::string(path.get()));
    }
  }
  if (multiple) return paths;
  // An accepted choice without any local path gives null here, the same answer as a cancelled
  // dialog. With `multiple` it gives an empty list instead.
  return paths.empty() ? ordered_json(nullptr) : paths.front();
}

// Builds the platform's file chooser from the request, connects the answer and shows it.
// Connecting comes before showing, so no response can be missed.
void show_chooser(const FileDialogRequest& request, GtkWindow* parent, Respond respond) {
  const GtkFileChooserAction action = request.kind == FileDialogKind::kSave ? GTK_FILE_CHOOSER_ACTION_SAVE
                                      : request.directory                   ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                                                            : GTK_FILE_CHOOSER_ACTION_OPEN;
  const std::string title = request.title.value_or(request.kind == FileDialogKind::kSave ? "Save" : "Open");
  GtkFileChooserNative* native = gtk_file_chooser_native_new(title.c_str(), parent, action, nullptr, nullptr);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(native);
  // Several files make sense only when opening; the same condition decides below whether the
  // answer is a list, and the two must agree.
  gtk_file_chooser_set_select_multiple(chooser, request.kind == FileDialogKind::kOpen && request.multiple);
  gtk_file_chooser_set_create_folders(chooser, request.can_create_directories);
  gtk_file_chooser_set_do_overwrite_confirmation(chooser, request.kind == FileDialogKind::kSave);
  for (const FileFilter& filter : request.filters) {
    GtkFileFilter* choice = gtk_file_filter_new();
    gtk_file_filter_set_name(choice, filter.name.c_str());
    // Patterns of one filter are alternatives: a name that fits one of them is shown.
    for (const std::string& pattern : filter_patterns(filter)) gtk_file_filter_add_pattern(choice, pattern.c_str());
    gtk_file_chooser_add_filter(chooser, choice);  // takes the floating reference
  }
  set_default_path(chooser, request);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(native), TRUE);
  // What the response handler needs once the request is gone; released by the clean-up function
  // given with the handler.
  struct Chooser {
    Respond respond;
    bool multiple;
  };
  g_signal_connect_data(
      native, "response", G_CALLBACK(+[](GtkNativeDialog* self, gint response, gpointer data) {
        const auto* waiting = static_cast<Chooser*>(data);
        const bool accepted = response == GTK_RESPONSE_ACCEPT;
        waiting->respond(accepted ? chosen_paths(GTK_FILE_CHOOSER(self), waiting->multiple) : ordered_json(nullptr));
        // The reference from creation; the signal holds its own until the handlers have run.
        g_object_unref(self);
      }),
      new Chooser{std::move(respond), request.kind == FileDialogKind::kOpen && request.multiple},
      [](gpointer data, GClosure*) { delete static_cast<Chooser*>(data); }, GConnectFlags{});
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(native));
}

}  // namespace

// Checks the arguments one by one and reports the first that fails, in the order message, title,
// kind, okButtonLabel.
Result<MessageDialogRequest> read_message_request(const json& args) {
  const PluginArgs reader("message", args);
  auto message = reader.required("message", read_string);
  if (!message.has_value()) return message.error();
  auto title = reader.optional("title", read_string);
  if (!title.has_value()) return title.error();
  auto kind = reader.optional("kind", read_string);
  if (!kind.has_value()) return kind.error();
  auto ok_label = reader.optional("okButtonLabel", read_string);
  if (!ok_label.has_value()) return ok_label.error();
  MessageDialogRequest request{std::move(message).value(), std::move(title).value(), MessageKind::kInfo,
                               std::move(ok_label).value()};
  // An absent or null kind means "info". Names are compared exactly, so "Error" is refused as an
  // unknown variant.
  const std::string kind_name = kind->value_or("info");
  if (kind_name == "warning") {
    request.kind = MessageKind::kWarning;
  } else if (kind_name == "error") {
    request.kind = MessageKind::kError;
  } else if (kind_name != "info") {
    return reader.error("kind",
                        Error{"unknown variant `" + kind_name + "`, expected one of `info`, `warning`, `error`"});
  }
  return request;
}

// Reads both forms with one function. The field list and the record name depend on the kind, and
// the fields that only open has are read last.
Result<FileDialogRequest> read_file_dialog_request(FileDialogKind kind, const json& args) {
  static constexpr std::string_view kOpenFields[] = {"title",     "filters",   "defaultPath",         "multiple",
                                                     "directory", "recursive", "canCreateDirectories"};
  static constexpr std::string_view kSaveFields[] = {"title", "filters", "defaultPath", "canCreateDirectories"};
  const bool open = kind == FileDialogKind::kOpen;
  const PluginArgs reader(open ? "open" : "save", args);
  const auto fields =
      open ? std::span<const std::string_view>(kOpenFields) : std::span<const std::string_view>(kSaveFields);
  return reader.record("options", open ? "OpenDialogOptions" : "SaveDialogOptions", fields,
                       [&](const RecordReader& record) -> Result<FileDialogRequest> {
                         FileDialogRequest request;
                         request.kind = kind;
                         auto title = record.optional("title", read_string);
                         if (!title.has_value()) return title.error();
                         request.title = std::move(title).value();
                         auto filters = record.optional("filters", read_filters);
                         if (!filters.has_value()) return filters.error();
                         // Absent and null filters both become an empty list, which adds no filter
                         // to the chooser.
                         request.filters = std::move(filters).value().value_or(std::vector<FileFilter>{});
                         auto default_path = record.optional("defaultPath", read_string);
                         if (!default_path.has_value()) return default_path.error();
                         request.default_path = std::move(default_path).value();
                         auto create_folders = record.optional("canCreateDirectories", read_bool);
                         if (!create_folders.has_value()) return create_folders.error();
                         request.can_create_directories = create_folders->value_or(true);
                         // A save is complete here; multiple and directory keep their false
                         // defaults, on which show_chooser relies for the choice of action.
                         if (!open) return request;
                         auto multiple = record.optional("multiple", read_bool);
                         if (!multiple.has_value()) return multiple.error();
                         request.multiple = multiple->value_or(false);
                         auto directory = record.optional("directory", read_bool);
                         if (!directory.has_value()) return directory.error();
                         request.directory = directory->value_or(false);
                         // Choosing a folder chooses it whole; the chooser has no separate recursive choice.
                         auto recursive = record.optional("recursive", read_bool);
                         // The value is read only so that a wrong type is refused; it is not kept.
                         if (!recursive.has_value()) return recursive.error();
                         return request;
                       });
}

// Each letter becomes a bracket pair and other characters stay as they are: "mp3" gives
// "*.[mM][pP]3" and "tar.gz" gives "*.[tT][aA][rR].[gG][zZ]".
std::vector<std::string> filter_patterns(const FileFilter& filter) {
  std::vector<std::string> patterns;
  for (const std::string& extension : filter.extensions) {
    // Alone, "*" means any file. Going through the loop below it would become "*.[*]", which
    // matches only names ending in a literal ".*".
    if (extension == "*") {
      patterns.emplace_back("*");
      continue;
    }
    std::string pattern = "*.";
    for (const char symbol : extension) {
      // The character functions are defined for unsigned char values only, and a byte of a UTF-8
      // letter may be negative as a plain char.
      const auto byte = static_cast<unsigned char>(symbol);
      if (std::isalpha(byte)) {
        pattern += '[';
        pattern += static_cast<char>(std::tolower(byte));
        pattern += static_cast<char>(std::toupper(byte));
        pattern += ']';
      } else if (symbol == '*' || symbol == '?' || symbol == '[' || symbol == ']' || symbol == '\\') {
        // In brackets a glob character stands for itself, so "a?" becomes "*.[aA][?]" and matches
        // a real question mark.
        pattern += '[';
        pattern += symbol;
        pattern += ']';
      } else {
        pattern += symbol;
      }
    }
    patterns.push_back(std::move(pattern));
  }
  return patterns;
}

namespace {

void message(PluginCall& call) {
  auto request = read_message_request(call.args);
  // On bad arguments respond is still in the call and answers directly; it is moved away only once
  // a dialog will carry the answer.
  if (!request.has_value()) return call.respond(request.error());
  show_message(*request, call.window, std::move(call.respond));
}

void choose_file(FileDialogKind kind, PluginCall& call) {
  auto request = read_file_dialog_request(kind, call.args);
  if (!request.has_value()) return call.respond(request.error());
  show_chooser(*request, call.window, std::move(call.respond));
}

}  // namespace

bool serve_dialog_command(PluginCall& call) {
  // Each answers the call itself, once the user has closed its dialog.
  using DialogCommand = void (*)(PluginCall&);
  static const HandlerTable<DialogCommand> commands = {
      {"message", message},
      {"open", [](PluginCall& call) { choose_file(FileDialogKind::kOpen, call); }},
      {"save", [](PluginCall& call) { choose_file(FileDialogKind::kSave, call); }},
  };
  const DialogCommand* command = commands.find(call.command);
  // The call is untouched at this point, so the host can still answer that the command is not
  // found.
  if (command == nullptr) return false;
  (*command)(call);
  return true;
}

}  // namespace cairn::plugins
