/*
 * Connects the document-conversion commands to one shared DoclingWorker. manage_docling_worker
 * starts it and puts it among the managed states, from which the dispatcher hands it to both
 * handlers; until that has run, they answer that the state is not managed. Progress does not
 * travel in a command's reply but as events emitted through the app handle.
 */
#include "app/docling_commands.h"

#include <cstdlib>
#include <exception>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>

#include "app/start_failure.h"
#include "base/log.h"
#include "documents/docling_worker.h"
#include "documents/messages.h"

#ifndef CAIRN_DOCLING_PROJECT_DIR
#error "CAIRN_DOCLING_PROJECT_DIR must name the project folder beside which docling-worker/ lives"
#endif

namespace cairn::app {
namespace {

constexpr std::string_view kProjectFolderVariable = "CAIRN_DOCLING_PROJECT_DIR";

std::filesystem::path docling_project_folder() {
  const char* override_folder = std::getenv(std::string(kProjectFolderVariable).c_str());
  if (override_folder == nullptr) return CAIRN_DOCLING_PROJECT_DIR;
  const std::filesystem::path folder(override_folder);
  std::error_code ignored;
  // An empty value or a relative one such as "work/docs" fails is_absolute and ends at the
  // built-in folder. With the error_code overload, a path that cannot be examined counts as no
  // folder instead of throwing.
  if (folder.is_absolute() && std::filesystem::is_directory(folder, ignored)) return folder;
  log_line(kShellLog, std::string("ignoring ") + std::string(kProjectFolderVariable) +
                          ": not an existing folder given by an absolute path");
  return CAIRN_DOCLING_PROJECT_DIR;
}

}  // namespace

void register_docling_commands(Dispatcher& dispatcher) {
  // The dispatcher runs this on the blocking pool, which grows a thread for every waiting task, so
  // waits of up to ten minutes never hold up index reads.
  dispatcher.register_handler<documents::DoclingWorker>(
      "docling_extract",
      [](CommandArgs& args, documents::DoclingWorker& worker, const host::AppHandle&) -> CommandResult {
        const std::string path = args.text("path");
        // Caught here, an exception answers with the conversion's own failure text and the cause;
        // left to the dispatcher, it would get the general text for a failed command.
        try {
          auto result = worker.run_job(path);
          if (!result.has_value()) return result.error();
          return documents::serialize_docling_result(*result);
        } catch (const std::exception& error) {
          return with_cause(documents::kDoclingTaskFailedText, Error{error.what()});
        }
      });
  dispatcher.register_handler<documents::DoclingWorker>(
      "docling_cancel", [](CommandArgs&, documents::DoclingWorker& worker, const host::AppHandle&) -> CommandResult {
        worker.cancel();
        return ordered_json(nullptr);
      });
}

void manage_docling_worker(const host::AppHandle& app) {
  // The progress callback holds its own copy of the app handle, so it does not depend on the
  // reference passed in here.
  auto worker = documents::start_docling_worker(
      {.project_folder = docling_project_folder()},
      [app](const ordered_json& payload) { app.emit(documents::kDoclingProgressEvent, payload); });
  if (!worker.has_value()) fail_start(worker.error().message);
  app.states().manage(std::make_shared<documents::DoclingWorker>(std::move(worker).value()));
}

}  // namespace cairn::app
