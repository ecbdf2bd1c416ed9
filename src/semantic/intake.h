#pragma once

// The intake: where index changes are kept from the moment they are accepted until the index holds
// them, so that an answer of ok means the change survives whatever ends the process, SIGKILL included.
// The index file itself cannot serve: another copy of the program may hold its write lock for seconds,
// and changes are still accepted then.
//
// Each process appends to a journal of its own in the intake folder beside the index
// ("semantic-intake/<ns>-<random>.intake", intake_format.h), locked (flock) for as long as the process
// lives. A journal whose lock is free belongs to a process that has ended: the next start adopts it
// and its changes are written before any that start accepts itself. A journal is emptied once every
// change it holds is in the index, and removed when its process ends with nothing pending. The records
// are written to the operating system, not synced: what the kernel has survives the process.
//
// When the path no longer names the journal (the data folder was removed or moved), it is made again,
// with every record the old one held, by the worker before its next write and by the next change
// accepted after at most a millisecond. Any thread may accept; the worker thread
// adopts and settles.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string_view>
#include <vector>

#include "base/file_identity.h"
#include "base/result.h"
#include "base/unique_fd.h"
#include "semantic/note_text.h"

namespace cairn::semantic {

// The intake folder's name beside the index file.
inline constexpr std::string_view kIntakeFolderName = "semantic-intake";

class Intake {
 public:
  // Nothing is created until the first change is accepted.
  explicit Intake(std::filesystem::path folder) : folder_(std::move(folder)) {}
  Intake(const Intake&) = delete;
  Intake& operator=(const Intake&) = delete;
  // Closes the journals; this process's stays for a later start when it holds anything.
  ~Intake() = default;

  enum class Delivery { kDelivered, kRefused };

  // Appends `record` (encode_intake_record) to this process's journal and then hands its change on
  // with `deliver`, both under one lock, so the journal's order is the order in which the worker
  // receives. When `deliver` refuses (the worker is gone), the record is taken out again. Fails with
  // the system's reason when the record cannot be written; nothing of it then stays.
  Result<Delivery> accept(std::string_view record, const std::function<bool()>& deliver);

  // The changes of the journals whose processes have ended, oldest journal first, each in the order
  // it was accepted. This process holds them (their locks) until settle() removes them.
  std::vector<IndexChange> adopt_ended_journals();

  // Every adopted change, and the first `delivered` changes handed on, are written to the index or
  // given up: the adopted journals are removed, and this process's journal is emptied when no change
  // handed on since is pending.
  void settle(std::uint64_t delivered);

  // As settle, at the worker's end: this process's journal goes too when it holds nothing, and later
  // changes are refused.
  void settle_at_end(std::uint64_t delivered);

  // The worker ends with changes not written: every journal stays for the next start (the adopted
  // ones stay locked until this process ends), and later changes are refused.
  void close_with_pending();

  // The journal is made again at its path when the path no longer names it, with what it held.
  Result<void> keep_at_path();

  // This process's journal, for the log and tests; empty before the first change.
  std::filesystem::path journal_path() const;

 private:
  struct Journal {
    UniqueFd fd;
    std::filesystem::path path;
    FileIdentity identity;
  };

  enum class PathCheck { kNow, kAtMostEveryMillisecond };
  Result<void> keep_at_path_locked(PathCheck check);
  Result<Journal> create_journal(const Journal* old) const;
  void settle_locked(std::uint64_t delivered);

  const std::filesystem::path folder_;
  mutable std::mutex mutex_;
  Journal own_;                   // guarded by mutex_; no descriptor before the first change
  std::uint64_t own_bytes_ = 0;   // guarded by mutex_: the length of own_ that holds whole records
  std::uint64_t delivered_ = 0;   // guarded by mutex_: changes handed on since the start
  std::vector<Journal> adopted_;  // guarded by mutex_
  bool ended_ = false;            // guarded by mutex_: the worker has ended
  std::chrono::steady_clock::time_point path_checked_at_{};  // guarded by mutex_
};

}  // namespace cairn::semantic
