#include "semantic/intake.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <string>

#include "base/atomic_file.h"
#include "base/log.h"
#include "base/os_error.h"
#include "base/regular_file.h"
#include "platform/app_folders.h"
#include "semantic/intake_format.h"

namespace cairn::semantic {
namespace {

constexpr std::string_view kJournalSuffix = ".intake";
// A journal is made under a name of this prefix and renamed into place once it is locked and has its
// header, so that a start looking for ended journals never takes one that is being made.
constexpr std::string_view kMakingPrefix = ".making-";
constexpr int kNameTries = 8;
// How often accepting a change looks whether the path still names the journal. A system call for every
// change would cost as much as the rest of accepting it; the changes accepted in between into a journal
// the path no longer names are carried over with all the others when it is made again, so only a
// process killed within that millisecond, right after its data folder was removed, could lose them.
constexpr auto kPathCheckEvery = std::chrono::milliseconds(1);

Result<void> write_all_at(int fd, std::string_view bytes, std::uint64_t offset) {
  while (!bytes.empty()) {
    const ssize_t written = ::pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(offset));
    if (written < 0 && errno == EINTR) continue;
    if (written < 0) return os_error(errno);
    if (written == 0) return os_error(ENOSPC);
    bytes.remove_prefix(static_cast<std::size_t>(written));
    offset += static_cast<std::uint64_t>(written);
  }
  return {};
}

// "<ns since 1970, 20 digits>-<random>.intake": names sort by when their journals were made, also
// two made one after the other within a millisecond.
std::string journal_name() {
  const auto since_1970 = std::chrono::system_clock::now().time_since_epoch();
  char nanoseconds[32];
  std::snprintf(nanoseconds, sizeof nanoseconds, "%020lld",
                static_cast<long long>(std::max<std::int64_t>(
                    std::chrono::duration_cast<std::chrono::nanoseconds>(since_1970).count(), 0)));
  return std::string(nanoseconds) + "-" + random_name_suffix() + std::string(kJournalSuffix);
}

bool is_journal_name(const std::string& name) {
  return name.ends_with(kJournalSuffix) || name.starts_with(kMakingPrefix);
}

// Gone from its path, or replaced there by another file.
bool names(const std::filesystem::path& path, const FileIdentity& identity) {
  return identity_of_path(path) == identity;
}

}  // namespace

Result<Intake::Journal> Intake::create_journal(const Journal* old) const {
  if (auto made = platform::create_owner_only_folder(folder_); !made.has_value()) return made.error();
  std::string copied(kIntakeHeader);
  if (old != nullptr) {
    auto held = read_open_file(old->fd.get());
    if (!held.has_value()) return held.error();
    copied = held->substr(0, own_bytes_);
  }
  for (int attempt = 0; attempt < kNameTries; ++attempt) {
    const std::filesystem::path making = folder_ / (std::string(kMakingPrefix) + random_name_suffix());
    UniqueFd fd(::open(making.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd.valid() && errno == EEXIST) continue;
    if (!fd.valid()) return os_error(errno);
    // A start looking for ended journals took it between the open and the lock: another name.
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) continue;
    if (auto written = write_all_at(fd.get(), copied, 0); !written.has_value()) {
      ::unlink(making.c_str());
      return written.error();
    }
    const std::filesystem::path path = folder_ / journal_name();
    if (::rename(making.c_str(), path.c_str()) != 0) {
      const int error = errno;
      ::unlink(making.c_str());
      return os_error(error);
    }
    const auto identity = identity_of_fd(fd.get());
    if (!identity.has_value()) return os_error(errno);
    return Journal{std::move(fd), path, *identity};
  }
  return os_error(EEXIST);
}

Result<void> Intake::keep_at_path_locked(PathCheck check) {
  const auto now = std::chrono::steady_clock::now();
  if (own_.fd.valid() && check == PathCheck::kAtMostEveryMillisecond && now - path_checked_at_ < kPathCheckEvery) {
    return {};
  }
  path_checked_at_ = now;
  if (own_.fd.valid() && names(own_.path, own_.identity)) return {};
  const bool had_journal = own_.fd.valid();
  auto made = create_journal(had_journal ? &own_ : nullptr);
  if (!made.has_value()) return made.error();
  if (had_journal) {
    log_line(kSemanticLog, "the intake file was moved or removed; it is kept again at " + made->path.string());
  } else {
    own_bytes_ = kIntakeHeader.size();
  }
  own_ = std::move(made).value();
  return {};
}

Result<void> Intake::keep_at_path() {
  std::lock_guard lock(mutex_);
  if (!own_.fd.valid()) return {};
  return keep_at_path_locked(PathCheck::kNow);
}

Result<Intake::Delivery> Intake::accept(std::string_view record, const std::function<bool()>& deliver) {
  std::lock_guard lock(mutex_);
  if (ended_) return Delivery::kRefused;
  if (auto kept = keep_at_path_locked(PathCheck::kAtMostEveryMillisecond); !kept.has_value()) return kept.error();
  if (auto written = write_all_at(own_.fd.get(), record, own_bytes_); !written.has_value()) {
    // Nothing of a record that is not whole may stay: a later one would follow a damaged one.
    (void)::ftruncate(own_.fd.get(), static_cast<off_t>(own_bytes_));
    return written.error();
  }
  if (!deliver()) {
    (void)::ftruncate(own_.fd.get(), static_cast<off_t>(own_bytes_));
    return Delivery::kRefused;
  }
  own_bytes_ += record.size();
  ++delivered_;
  return Delivery::kDelivered;
}

std::vector<IndexChange> Intake::adopt_ended_journals() {
  std::lock_guard lock(mutex_);
  std::vector<std::filesystem::path> paths;
  std::error_code error;
  for (std::filesystem::directory_iterator entry(folder_, error), end; !error && entry != end; entry.increment(error)) {
    std::error_code kind_error;
    if (!entry->is_regular_file(kind_error) || entry->is_symlink(kind_error)) continue;
    if (is_journal_name(entry->path().filename().string()) && entry->path() != own_.path) {
      paths.push_back(entry->path());
    }
  }
  std::sort(paths.begin(), paths.end());
  std::vector<IndexChange> changes;
  for (const auto& path : paths) {
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    // A lock that is taken: its process still runs, or another start adopted it.
    if (!fd.valid() || ::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) continue;
    const auto identity = identity_of_fd(fd.get());
    // Removed, or replaced at its path, since the folder was read.
    if (!identity.has_value() || !names(path, *identity)) continue;
    auto text = read_open_file(fd.get());
    if (!text.has_value()) {
      log_line(kSemanticLog, "could not read the intake file " + path.string() + ": " + text.error().message);
      continue;
    }
    auto contents = decode_intake(*text);
    if (contents.damaged_tail) {
      log_line(kSemanticLog, "the intake file " + path.string() + " ends in a change that was not written whole; " +
                                 std::to_string(contents.changes.size()) + " changes before it are kept");
    }
    for (auto& change : contents.changes) changes.push_back(std::move(change));
    adopted_.push_back(Journal{std::move(fd), path, *identity});
  }
  if (!changes.empty()) {
    log_line(kSemanticLog, "taking up " + std::to_string(changes.size()) +
                               " accepted index changes that an earlier run left in the intake");
  }
  return changes;
}

void Intake::settle_locked(std::uint64_t delivered) {
  for (const Journal& journal : adopted_) {
    if (names(journal.path, journal.identity)) ::unlink(journal.path.c_str());
  }
  adopted_.clear();
  if (!own_.fd.valid() || delivered != delivered_ || own_bytes_ == kIntakeHeader.size()) return;
  if (::ftruncate(own_.fd.get(), static_cast<off_t>(kIntakeHeader.size())) == 0) own_bytes_ = kIntakeHeader.size();
}

void Intake::settle(std::uint64_t delivered) {
  std::lock_guard lock(mutex_);
  settle_locked(delivered);
}

void Intake::settle_at_end(std::uint64_t delivered) {
  std::lock_guard lock(mutex_);
  settle_locked(delivered);
  ended_ = true;
  if (!own_.fd.valid() || own_bytes_ != kIntakeHeader.size()) return;
  if (names(own_.path, own_.identity)) ::unlink(own_.path.c_str());
  own_ = Journal{};
}

void Intake::close_with_pending() {
  std::lock_guard lock(mutex_);
  ended_ = true;
}

std::filesystem::path Intake::journal_path() const {
  std::lock_guard lock(mutex_);
  return own_.path;
}

}  // namespace cairn::semantic
