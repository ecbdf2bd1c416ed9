#include "documents/docling_session.h"

#include <string>
#include <system_error>
#include <utility>

#include "base/text.h"
#include "documents/messages.h"

namespace cairn::documents {

void stop_slot_process(DoclingProcessSlot& slot) {
  std::lock_guard lock(slot.mutex);
  if (!slot.process.has_value()) return;
  slot.process->kill_group_and_reap();
  slot.process.reset();
}

std::optional<std::filesystem::path> docling_project_root(const std::filesystem::path& project_folder) {
  std::filesystem::path folder = project_folder;
  // "/a/b/" names the folder b, as "/a/b" does.
  while (folder.has_relative_path() && !folder.has_filename()) folder = folder.parent_path();
  if (!folder.has_relative_path()) return std::nullopt;
  return folder.parent_path();
}

DoclingSession::DoclingSession(std::filesystem::path project_folder, std::shared_ptr<DoclingProcessSlot> slot,
                               std::shared_ptr<std::atomic<bool>> cancel_requested, DoclingProgressSink progress)
    : project_folder_(std::move(project_folder)),
      slot_(std::move(slot)),
      cancel_requested_(std::move(cancel_requested)),
      progress_(std::move(progress)) {}

void DoclingSession::stop() {
  stop_slot_process(*slot_);
  pipes_.reset();
}

Result<DoclingResult> DoclingSession::run_job(std::string_view path) {
  auto request = docling_request_line(path);
  if (!request.has_value()) return with_cause(kDoclingTaskFailedText, request.error());
  if (!pipes_.has_value()) {
    if (auto started = start(); !started.has_value()) return started.error();
  }
  if (auto written = pipes_->input.write_all(*request); !written.has_value()) {
    return stop_with(with_cause(kDoclingNotRespondingText, written.error()));
  }
  return read_answer();
}

Result<void> DoclingSession::start() {
  const auto root = docling_project_root(project_folder_);
  if (!root.has_value()) return Error{std::string(kDoclingNoRootText)};
  const std::filesystem::path interpreter = *root / "docling-worker" / "venv" / "bin" / "python";
  const std::filesystem::path script = *root / "docling-worker" / "main.py";
  // A venv's interpreter is a symbolic link; what counts is the file it leads to.
  std::error_code ignored;
  if (!std::filesystem::is_regular_file(interpreter, ignored)) {
    return Error{std::string(kDoclingNotSetUpPrefix) + interpreter.string() + std::string(kDoclingNotSetUpSuffix)};
  }
  // Started under the slot's lock: a cancel either comes before the process exists (and only sets
  // the flag) or finds it in the slot.
  std::lock_guard lock(slot_->mutex);
  auto child = platform::ChildProcess::start({.argv = {interpreter.string(), script.string()}, .environment = {}});
  if (!child.has_value()) return with_cause(kDoclingStartFailedText, child.error());
  auto input = child->take_stdin();
  if (!input.has_value()) return Error{std::string(kDoclingNoStdinText)};
  auto output = child->take_stdout();
  if (!output.has_value()) return Error{std::string(kDoclingNoStdoutText)};
  slot_->process = std::move(child).value();
  pipes_.emplace(Pipes{std::move(*input), std::move(*output)});
  return {};
}

Result<DoclingResult> DoclingSession::read_answer() {
  while (true) {
    auto line = pipes_->output.read_line();
    if (!line.has_value()) return stop_with(line.error());
    if (line->empty()) {
      // The worker is gone: ended by a cancel (which may have reaped it already) or by itself.
      stop();
      const bool cancelled = cancel_requested_->exchange(false);
      return Error{std::string(cancelled ? kDoclingCancelledText : kDoclingStoppedText)};
    }
    if (!is_valid_utf8(*line)) return stop_with(Error{std::string(kDoclingNotUtf8Text)});
    const std::string_view trimmed = trim_white_space(*line);
    auto kind = parse_line_kind(trimmed);
    if (!kind.has_value()) return stop_with(with_cause(kDoclingInvalidAnswerText, kind.error()));
    if (kind->kind == "progress") {
      send_progress(trimmed);
      continue;
    }
    auto result = parse_docling_result(trimmed);
    if (!result.has_value()) return stop_with(with_cause(kDoclingInvalidAnswerText, result.error()));
    return result;
  }
}

// After a line we could not take, the rest of this job's output (more progress, its result) would
// still come, and would be read as the next job's answer: a wrong document's text. Only a fresh
// process is known to be in step with the jobs.
Error DoclingSession::stop_with(Error error) {
  stop();
  return error;
}

void DoclingSession::send_progress(std::string_view line) const {
  auto payload = docling_progress_payload(line);
  if (!payload.has_value()) return;
  try {
    progress_(*payload);
  } catch (const std::exception&) {
    // A window that cannot be told does not stop the conversion.
  }
}

}  // namespace cairn::documents
