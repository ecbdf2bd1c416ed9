#pragma once

// The document-conversion worker: documents (PDF files for the formula board) are converted into
// text and formulas by a separate worker program with its own interpreter environment. One thread,
// "cairn-docling", owns that program's process and handles the queued jobs strictly one after
// another (documents/docling_session.h); the page may cancel the running conversion, which ends the
// worker's whole process group.
//
// DoclingWorker is the application's managed state: the sending end of the job queue, the slot of the
// running worker process and the cancel flag. Copies share all three; any thread may use them. The
// queue closes when the last copy goes, which ends the thread and stops its worker process.
//
// The cancel flag is sticky: a cancel sets it, and only the next end of the worker's output clears it,
// answering that job "Annulleret." — also when the cancel came while no process ran.

#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/channel.h"
#include "base/result.h"
#include "base/worker_thread.h"
#include "documents/docling_protocol.h"
#include "documents/docling_session.h"

namespace cairn::documents {

// The longest wait for one job's answer, counted from its queueing, so time spent behind earlier
// jobs counts.
inline constexpr std::chrono::milliseconds kDoclingTimeLimit = std::chrono::seconds(600);

struct DoclingWorkerOptions {
  // The folder fixed at build time; the worker program lives in <its parent>/docling-worker/.
  std::filesystem::path project_folder;
  std::chrono::milliseconds time_limit = kDoclingTimeLimit;
};

struct DoclingJob {
  std::string path;  // exactly as the page gave it
  std::promise<Result<DoclingResult>> reply;
};
using DoclingJobChannel = Channel<DoclingJob>;

class DoclingWorker {
 public:
  DoclingWorker(std::shared_ptr<DoclingJobChannel> jobs, std::shared_ptr<DoclingProcessSlot> slot, WorkerThread thread,
                std::shared_ptr<std::atomic<bool>> cancel_requested, std::chrono::milliseconds time_limit);

  // Queues a conversion and waits for its answer, up to the time limit from now. A job that runs out
  // of time is not withdrawn: the worker still converts it (progress events included) and its answer
  // is dropped.
  Result<DoclingResult> run_job(std::string_view path) const;

  // Sets the cancel flag, then kills and reaps the running worker process, if any. Returns as soon as
  // the process is gone; the job that ran answers "Annulleret.".
  void cancel() const;

  // Quitting: closes the queue (queued jobs answer at once), stops the running worker process and joins
  // the thread, waiting at most `limit` when one is given. False when the limit passed first.
  bool shut_down(std::optional<std::chrono::milliseconds> limit) const;

 private:
  // The last copy of the worker shuts it down the same way, without a limit.
  struct Sender {
    Sender(std::shared_ptr<DoclingJobChannel> jobs, std::shared_ptr<DoclingProcessSlot> slot, WorkerThread thread)
        : jobs(std::move(jobs)), slot(std::move(slot)), thread(std::move(thread)) {}
    Sender(const Sender&) = delete;
    Sender& operator=(const Sender&) = delete;
    ~Sender() { stop(); }
    void stop() const {
      jobs->close();
      stop_slot_process(*slot);
    }
    std::shared_ptr<DoclingJobChannel> jobs;
    std::shared_ptr<DoclingProcessSlot> slot;
    WorkerThread thread;  // joined after the queue is closed and the process stopped
  };

  std::shared_ptr<Sender> sender_;
  std::shared_ptr<DoclingProcessSlot> slot_;
  std::shared_ptr<std::atomic<bool>> cancel_requested_;
  std::chrono::milliseconds time_limit_;
};

// Starts the thread "cairn-docling". Fails with "kunne ikke starte docling-worker
// tråden: <reason>" when the thread cannot be made; start-up ends on that.
Result<DoclingWorker> start_docling_worker(DoclingWorkerOptions options, DoclingProgressSink progress);

}  // namespace cairn::documents
