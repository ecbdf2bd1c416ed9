#pragma once

// AtomicFile: writes a file that readers only ever see whole, old or new, never half-written.
// The bytes go to a temporary file of this writer's own in the same folder, "<name>.tmp-<random>",
// created exclusively and never through a link, so two writers of one name never share it and a
// link planted in the folder cannot send the bytes elsewhere. commit() syncs the bytes to disk,
// renames the temporary file over the name and syncs the folder so that the rename itself survives
// a crash. The rename replaces the name in one step, so concurrent writers of one name leave exactly
// one writer's whole content. commit_as_new_file() instead never replaces anything: it puts the file
// at the first name that nothing holds, so concurrent writers of one name each keep their own file.
//
// Owns the temporary file's descriptor; move-only; one thread at a time. A writer destroyed without
// a successful commit closes and removes its temporary file. So does a failed write, at once, and
// the writer then refuses to commit: a file with a gap is never put in place. When the rename itself
// fails the temporary file stays where it is (listings of the folder ignore ".tmp" names, and the
// extension of "<name>.tmp-<random>" is never the name's own).
//
// Error texts are the system's reason alone ("No space left on device"), or a plain one for a misuse
// ("an earlier write failed"): the paths hold the user's home folder and the temporary name means
// nothing to anyone. Callers put their own words before it.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "base/unique_fd.h"

namespace cairn {

// Gives the random part of the next temporary name. Tests pass their own to plant things at a
// name the writer is about to take.
using TempNameSuffixes = std::function<std::string()>;

// 16 hexadecimal digits from the kernel's random source: the random part of a name of our own.
std::string random_name_suffix();

class AtomicFile {
 public:
  // Creates this writer's temporary file beside final_path, owner-only. A name that is taken
  // (by anything: a file, a link, a folder) is passed over for another.
  static Result<AtomicFile> create(std::filesystem::path final_path);
  static Result<AtomicFile> create(std::filesystem::path final_path, const TempNameSuffixes& next_suffix);

  AtomicFile(AtomicFile&& other) noexcept;
  AtomicFile& operator=(AtomicFile&& other) noexcept;
  AtomicFile(const AtomicFile&) = delete;
  AtomicFile& operator=(const AtomicFile&) = delete;
  ~AtomicFile();

  // Appends all of `bytes`, going on after short writes and interrupted calls.
  Result<void> write(std::string_view bytes);

  // Syncs and closes the temporary file, renames it over the final path and syncs the folder. The
  // writer is closed afterwards, whatever the result.
  Result<void> commit();

  // The name to try after the last one was found taken, or none when there is no further name.
  using NextName = std::function<std::optional<std::filesystem::path>()>;

  // As commit(), but the rename claims the name only while nothing is there (a file, a folder or a
  // link, dangling or not, all count); a taken name is passed over for next_name's, in the same
  // folder. Gives the name the file took, which final_path() then also gives; fails with the
  // system's "File exists" once next_name has none.
  Result<std::filesystem::path> commit_as_new_file(const NextName& next_name);

  const std::filesystem::path& final_path() const { return final_path_; }
  const std::filesystem::path& temp_path() const { return temp_path_; }

 private:
  enum class State { kOpen, kWriteFailed, kClosed };

  AtomicFile(std::filesystem::path final_path, std::filesystem::path temp_path, UniqueFd fd);

  // Closes the descriptor and removes the temporary file.
  void discard() noexcept;

  // Syncs and closes the temporary file before it is renamed; on failure it is removed.
  Result<void> finish_writing();

  std::filesystem::path final_path_;
  std::filesystem::path temp_path_;
  UniqueFd fd_;
  State state_ = State::kClosed;
};

// Writes `bytes` as the whole new content of `path` through an AtomicFile.
Result<void> write_file_atomically(const std::filesystem::path& path, std::string_view bytes);

// Writes `bytes` as a new file at `path`, or at the first of next_name's names that is free when
// `path` is taken (AtomicFile::commit_as_new_file), and gives the name it took.
Result<std::filesystem::path> write_new_file_atomically(const std::filesystem::path& path, std::string_view bytes,
                                                        const AtomicFile::NextName& next_name);

}  // namespace cairn
