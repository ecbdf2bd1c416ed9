#include "documents/docling_worker.h"

#include <exception>
#include <utility>

#include "base/log.h"
#include "documents/messages.h"

namespace cairn::documents {
namespace {

constexpr std::string_view kDoclingLog = "[Cairn docling] ";

// Each job gets exactly one answer; a fault of ours answers the job instead of ending the thread.
void serve_docling_jobs(DoclingJobChannel& jobs, DoclingSession& session) {
  while (auto job = jobs.receive()) {
    Result<DoclingResult> answer = Error{};
    try {
      answer = session.run_job(job->path);
    } catch (const std::exception& error) {
      log_line(kDoclingLog, std::string("job failed: ") + error.what());
      session.stop();
      answer = with_cause(kDoclingTaskFailedText, Error{error.what()});
    }
    // Nobody may be waiting any more (the job ran out of time); the answer is then dropped.
    job->reply.set_value(std::move(answer));
  }
}

}  // namespace

DoclingWorker::DoclingWorker(std::shared_ptr<DoclingJobChannel> jobs, std::shared_ptr<DoclingProcessSlot> slot,
                             WorkerThread thread, std::shared_ptr<std::atomic<bool>> cancel_requested,
                             std::chrono::milliseconds time_limit)
    : sender_(std::make_shared<Sender>(std::move(jobs), slot, std::move(thread))),
      slot_(std::move(slot)),
      cancel_requested_(std::move(cancel_requested)),
      time_limit_(time_limit) {}

Result<DoclingResult> DoclingWorker::run_job(std::string_view path) const {
  const auto deadline = std::chrono::steady_clock::now() + time_limit_;
  DoclingJob job{std::string(path), {}};
  auto reply = job.reply.get_future();
  if (!sender_->jobs->send(std::move(job))) return Error{std::string(kDoclingUnavailableText)};
  if (reply.wait_until(deadline) != std::future_status::ready) return Error{std::string(kDoclingTimedOutText)};
  try {
    return reply.get();
  } catch (const std::future_error&) {
    // The queue closed with the job still in it.
    return Error{std::string(kDoclingTimedOutText)};
  }
}

void DoclingWorker::cancel() const {
  cancel_requested_->exchange(true);
  stop_slot_process(*slot_);
}

bool DoclingWorker::shut_down(std::optional<std::chrono::milliseconds> limit) const {
  sender_->stop();
  return sender_->thread.join(limit);
}

Result<DoclingWorker> start_docling_worker(DoclingWorkerOptions options, DoclingProgressSink progress) {
  auto jobs = std::make_shared<DoclingJobChannel>();
  auto slot = std::make_shared<DoclingProcessSlot>();
  auto cancel_requested = std::make_shared<std::atomic<bool>>(false);
  auto thread = WorkerThread::start(
      "cairn-docling", [jobs, slot, cancel_requested, folder = options.project_folder, progress = std::move(progress)] {
        try {
          DoclingSession session(folder, slot, cancel_requested, progress);
          serve_docling_jobs(*jobs, session);
        } catch (const std::exception& error) {
          log_line(kDoclingLog, std::string("worker stopped: ") + error.what());
        }
        // Whoever still waits gets the time-out text at once; whoever queues later, "not available".
        jobs->close();
      });
  if (!thread.has_value()) return with_cause(kDoclingThreadFailedText, thread.error());
  return DoclingWorker(std::move(jobs), std::move(slot), std::move(thread).value(), std::move(cancel_requested),
                       options.time_limit);
}

}  // namespace cairn::documents
