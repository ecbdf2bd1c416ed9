/*
 * Looks the updater's commands up in one table and runs them, either directly or on a worker
 * thread. submit() checks the name, wraps the request in a Job and queues it; serve() takes jobs
 * off the channel, runs them and passes each result to the job's callback. The Job carries the
 * duty to answer: serve() empties the callback as it answers, and a Job destroyed with it still
 * set answers by itself.
 */
#include "plugins/updater_worker.h"

#include <utility>

#include "base/log.h"
#include "base/thread_name.h"
#include "plugins/handler_table.h"

namespace cairn::plugins {
namespace {

Result<std::uint64_t> read_update_id(const json& args) {
  static constexpr std::string_view kFields[] = {"rid"};
  auto record = RecordReader::open(args, "UpdateId", kFields);
  if (!record.has_value()) return with_cause("invalid `rid`", record.error());
  auto id = record->required("rid", read_u64);
  if (!id.has_value()) return with_cause("invalid `rid`", id.error());
  return *id;
}

ordered_json optional_text(const std::optional<std::string>& text) {
  return text.has_value() ? ordered_json(*text) : ordered_json(nullptr);
}

// Two layers are unwrapped: the Result tells whether the check worked, the optional inside it
// whether an update was found. Finding none is a success.
Result<ordered_json> check(updater::Updater& updater) {
  auto update = updater.check();
  if (!update.has_value()) return update.error();
  if (!update->has_value()) return ordered_json(nullptr);
  const updater::AvailableUpdate& found = **update;
  return ordered_json{
      {"rid", found.id},
      {"currentVersion", found.current_version},
      {"version", found.manifest.version},
      {"date", optional_text(found.manifest.date)},
      {"body", optional_text(found.manifest.notes)},
      {"rawJson", found.manifest.raw},
  };
}

Result<ordered_json> null_or_error(const Result<void>& result) {
  if (!result.has_value()) return result.error();
  return ordered_json(nullptr);
}

// The update's id, then the step on that update.
template <class Step>
Result<ordered_json> on_update(const json& args, Step step) {
  auto id = read_update_id(args);
  if (!id.has_value()) return id.error();
  return null_or_error(step(*id));
}

using UpdaterCommand = Result<ordered_json> (*)(updater::Updater& updater, const json& args);

const HandlerTable<UpdaterCommand>& updater_commands() {
  static const HandlerTable<UpdaterCommand> commands = {
      {"check", [](updater::Updater& updater, const json&) { return check(updater); }},
      {"download",
       [](updater::Updater& updater, const json& args) {
         return on_update(args, [&](std::uint64_t id) { return updater.download(id); });
       }},
      {"install",
       [](updater::Updater& updater, const json& args) {
         return on_update(args, [&](std::uint64_t id) { return updater.install(id); });
       }},
  };
  return commands;
}

}  // namespace

std::optional<Result<ordered_json>> run_updater_command(updater::Updater& updater, std::string_view command,
                                                        const json& args) {
  const UpdaterCommand* run = updater_commands().find(command);
  if (run == nullptr) return std::nullopt;
  return (*run)(updater, args);
}

UpdaterWorker::Job::Job(std::string command, json args, UpdaterDone done)
    : command(std::move(command)), args(std::move(args)), done(std::move(done)) {}

// A moved-from std::function may still hold its target, so `done` is emptied explicitly; otherwise
// the destructor of the job moved from could answer a second time.
UpdaterWorker::Job::Job(Job&& other) noexcept
    : command(std::move(other.command)), args(std::move(other.args)), done(std::exchange(other.done, nullptr)) {}

UpdaterWorker::Job::~Job() {
  if (done) done(Error{std::string(kUpdaterStoppedText)});
}

// The thread starts in the initialiser list, so thread_ must stay the last member declared:
// serve() uses updater_ and jobs_ at once.
UpdaterWorker::UpdaterWorker(updater::UpdaterSettings settings)
    : updater_(std::move(settings)), jobs_(std::make_shared<Channel<Job>>()), thread_([this] { serve(); }) {
  name_thread(thread_.native_handle(), "cairn-updater");
}

UpdaterWorker::~UpdaterWorker() {
  // Must come before the join, because serve() leaves its loop only when receive() yields no job.
  jobs_->close();
  thread_.join();
}

bool UpdaterWorker::submit(std::string_view command, json args, UpdaterDone done) {
  // Looked up before a Job exists: the destructor of a Job made for an unknown command would call
  // `done` although false is returned.
  if (updater_commands().find(command) == nullptr) return false;
  jobs_->send(Job(std::string(command), std::move(args), std::move(done)));
  return true;
}

void UpdaterWorker::serve() {
  while (auto job = jobs_->receive()) {
    Result<ordered_json> result = Error{std::string(kUpdaterStoppedText)};
    try {
      // submit() queues known commands only, so the optional is filled here. A failing command
      // returns normally, with its error inside the Result.
      result = run_updater_command(updater_, job->command, job->args).value();
    } catch (const std::exception& error) {
      // The worker outlives one bad request; the page gets the request's failure text.
      log_line(kShellLog, std::string("updater command failed: ") + error.what());
      result = Error{std::string("the updater failed: ") + error.what()};
    }
    std::exchange(job->done, nullptr)(std::move(result));
  }
}

PluginServer make_updater_plugin(updater::UpdaterSettings settings) {
  auto worker = std::make_shared<UpdaterWorker>(std::move(settings));
  // The shared_ptr makes the lambda copyable although the worker is not; destroying the last copy
  // waits for the command in progress.
  return [worker](PluginCall& call) { return worker->submit(call.command, std::move(call.args), call.respond); };
}

}  // namespace cairn::plugins
