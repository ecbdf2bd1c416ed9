/*
 * Connects the page's backup and drawing commands to the libraries that work on the files. The
 * backup handlers resolve the data folder themselves and answer with its error before calling the
 * library; the drawing handlers pass the folder result on as it is. Writing and deleting a drawing
 * also receive a sink through which the library can emit an event to the page.
 */
#include "app/vault_commands.h"

#include "backup/backup_store.h"
#include "drawings/canvas_files.h"

namespace cairn::app {
namespace {

// The sink holds its own copy of the application handle, so it does not depend on the reference
// the command handler was given.
drawings::CanvasEventSink canvas_events(const host::AppHandle& app) {
  return [app](const ordered_json& payload) { app.emit(drawings::kCanvasFileSavedEvent, payload); };
}

void register_backup_commands(Dispatcher& dispatcher) {
  dispatcher.register_handler("backup_write", [](CommandArgs& args, const host::AppHandle& app) -> CommandResult {
    auto data_folder = app.data_folder();
    if (!data_folder.has_value()) return data_folder.error();
    auto written = backup::backup_write(*data_folder, args.text("json"), args.optional_text("vault"), system_clock());
    if (!written.has_value()) return written.error();
    return ordered_json(*written);
  });
  dispatcher.register_handler("backup_latest", [](CommandArgs& args, const host::AppHandle& app) -> CommandResult {
    auto data_folder = app.data_folder();
    if (!data_folder.has_value()) return data_folder.error();
    auto latest = backup::backup_latest(*data_folder, args.optional_text("vault"));
    if (!latest.has_value()) return latest.error();
    // Two layers are unwrapped here: the outer result tells whether the lookup failed, the inner
    // optional whether it found a backup. Finding none is a normal answer, null, and not an error.
    return latest->has_value() ? ordered_json(**latest) : ordered_json(nullptr);
  });
  dispatcher.register_handler("backup_scrub", [](CommandArgs& args, const host::AppHandle& app) -> CommandResult {
    auto data_folder = app.data_folder();
    if (!data_folder.has_value()) return data_folder.error();
    auto scrubbed = backup::backup_scrub(*data_folder, args.text_list("noteIds"));
    if (!scrubbed.has_value()) return scrubbed.error();
    return ordered_json(*scrubbed);
  });
}

void register_canvas_commands(Dispatcher& dispatcher) {
  dispatcher.register_handler("canvas_files_read_all",
                              [](CommandArgs& args, const host::AppHandle& app) -> CommandResult {
                                return drawings::canvas_files_read_all(app.data_folder(), args.text("store"));
                              });
  dispatcher.register_handler("canvas_file_write", [](CommandArgs& args, const host::AppHandle& app) -> CommandResult {
    return null_or_error(drawings::canvas_file_write(app.data_folder(), args.text("store"), args.text("noteId"),
                                                     args.text("json"), args.text("from"), canvas_events(app)));
  });
  dispatcher.register_handler("canvas_file_delete", [](CommandArgs& args, const host::AppHandle& app) -> CommandResult {
    // A deletion gets the same sink as a write, so anything it reports reaches the page under the
    // same event name, kCanvasFileSavedEvent.
    return null_or_error(drawings::canvas_file_delete(app.data_folder(), args.text("store"), args.text("noteId"),
                                                      args.text("from"), canvas_events(app)));
  });
  dispatcher.register_handler(
      "canvas_version_save", [](CommandArgs& args, const host::AppHandle& app) -> CommandResult {
        // No event sink is passed, unlike in a write or a deletion, so this adapter gives the
        // library no way to announce a saved version.
        return null_or_error(drawings::canvas_version_save(app.data_folder(), args.text("store"), args.text("noteId"),
                                                           args.text("json"), system_clock()));
      });
  dispatcher.register_handler(
      "canvas_versions_list", [](CommandArgs& args, const host::AppHandle& app) -> CommandResult {
        auto versions = drawings::canvas_versions_list(app.data_folder(), args.text("store"), args.text("noteId"));
        if (!versions.has_value()) return versions.error();
        return drawings::serialize_canvas_versions(*versions);
      });
  dispatcher.register_handler(
      "canvas_version_read", [](CommandArgs& args, const host::AppHandle& app) -> CommandResult {
        auto text =
            drawings::canvas_version_read(app.data_folder(), args.text("store"), args.text("noteId"), args.count("at"));
        if (!text.has_value()) return text.error();
        // Building the JSON value from the text does not parse it: the page receives the version
        // as one string.
        return ordered_json(*text);
      });
}

}  // namespace

// register_all_commands checks afterwards that each command of the table has a handler, so
// dropping a registration from either group ends start-up.
void register_vault_commands(Dispatcher& dispatcher) {
  register_backup_commands(dispatcher);
  register_canvas_commands(dispatcher);
}

}  // namespace cairn::app
