#pragma once

// AtomicFile: writes a file that readers only ever see whole, old or new, never half-written.
// The bytes go to "<name>.tmp"; commit() syncs them to disk, renames the .tmp over the name and
// syncs the folder so that the rename itself survives a crash.
//
// Owns the .tmp file descriptor; move-only; one thread at a time. A writer destroyed without a
// successful commit closes and removes its .tmp. So does a failed write, at once, and the writer
// then refuses to commit: a file with a gap is never put in place. When the rename itself fails
// the .tmp stays where it is (listings of the folder ignore .tmp files).
//
// Error texts are plain English with the system's reason as the cause, e.g.
// "could not write /data/notes.json.tmp: No space left on device"; callers add their own
// user-facing texts.

#include <filesystem>
#include <string_view>

#include "base/result.h"

namespace cairn {

class AtomicFile {
 public:
  // Opens final_path + ".tmp" for writing, owner-only, emptying a .tmp left by an earlier try.
  static Result<AtomicFile> create(std::filesystem::path final_path);

  AtomicFile(AtomicFile&& other) noexcept;
  AtomicFile& operator=(AtomicFile&& other) noexcept;
  AtomicFile(const AtomicFile&) = delete;
  AtomicFile& operator=(const AtomicFile&) = delete;
  ~AtomicFile();

  // Appends all of `bytes`, going on after short writes and interrupted calls.
  Result<void> write(std::string_view bytes);

  // Syncs and closes the .tmp, renames it over the final path and syncs the folder. The writer
  // is closed afterwards, whatever the result.
  Result<void> commit();

  const std::filesystem::path& final_path() const { return final_path_; }
  const std::filesystem::path& temp_path() const { return temp_path_; }

 private:
  enum class State { kOpen, kWriteFailed, kClosed };

  AtomicFile(std::filesystem::path final_path, std::filesystem::path temp_path, int fd);

  // Closes the descriptor and removes the .tmp.
  void discard() noexcept;

  std::filesystem::path final_path_;
  std::filesystem::path temp_path_;
  int fd_ = -1;
  State state_ = State::kClosed;
};

// Writes `bytes` as the whole new content of `path` through an AtomicFile.
Result<void> write_file_atomically(const std::filesystem::path& path, std::string_view bytes);

}  // namespace cairn
