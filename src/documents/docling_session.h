#pragma once

// The document worker thread's side of the conversion: the worker program's process, started on the
// first job and kept for the next ones, fed one request line per job, and its output read until the
// job's answer.
//
// The program lives beside the project folder fixed at build time:
//   <parent of the project folder>/docling-worker/venv/bin/python    its interpreter
//   <parent of the project folder>/docling-worker/main.py           its script
// A missing interpreter is looked for again at every job, so installing the program needs no restart.
//
// The session runs on the worker thread alone. The process itself sits in a DoclingProcessSlot that
// a cancel on another thread may empty at any moment, by killing and reaping it; the session then
// finds the end of its output (or a failed write) and carries on from there.

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>

#include "base/json_read.h"
#include "base/result.h"
#include "documents/docling_protocol.h"
#include "platform/child_process.h"

namespace cairn::documents {

// The running worker process, as a cancel reaches it. It is killed and reaped only under the lock and
// removed in the same step, so its id stays reserved (unreaped) for as long as anyone may kill it.
struct DoclingProcessSlot {
  std::mutex mutex;
  std::optional<platform::ChildProcess> process;  // guarded by mutex; empty when none runs
};

// Under the slot's lock: kills the process's whole group, waits for the process, empties the slot.
// Does nothing when the slot is empty.
void stop_slot_process(DoclingProcessSlot& slot);

// Receives each progress line's payload, for every window. An exception it throws is ignored.
using DoclingProgressSink = std::function<void(const ordered_json& payload)>;

// The parent of the project folder; none for "/" and "", which have no parent folder.
std::optional<std::filesystem::path> docling_project_root(const std::filesystem::path& project_folder);

class DoclingSession {
 public:
  DoclingSession(std::filesystem::path project_folder, std::shared_ptr<DoclingProcessSlot> slot,
                 std::shared_ptr<std::atomic<bool>> cancel_requested, DoclingProgressSink progress);
  ~DoclingSession() { stop(); }
  DoclingSession(const DoclingSession&) = delete;
  DoclingSession& operator=(const DoclingSession&) = delete;

  // Converts one document: starts the worker process when none runs, sends the request and reads
  // progress lines until the result. Every failure that leaves the worker's output out of step with
  // the jobs (a failed write, the end of its output, a read error, a line that is not UTF-8 or not a
  // valid answer) also stops and forgets the process, so the next job starts a fresh one.
  Result<DoclingResult> run_job(std::string_view path);

  // Kills and reaps the worker process, if it still runs, and closes our pipe ends.
  void stop();

 private:
  Result<void> start();
  Result<DoclingResult> read_answer();
  Error stop_with(Error error);
  void send_progress(std::string_view line) const;

  struct Pipes {
    platform::PipeWriter input;
    platform::LineReader output;
  };

  const std::filesystem::path project_folder_;
  const std::shared_ptr<DoclingProcessSlot> slot_;
  const std::shared_ptr<std::atomic<bool>> cancel_requested_;
  const DoclingProgressSink progress_;
  std::optional<Pipes> pipes_;  // present while we talk to a worker process
};

}  // namespace cairn::documents
