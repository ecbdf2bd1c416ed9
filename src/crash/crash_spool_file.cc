// The spool's files as both writers make them. getdents64 and fstatat are bare system calls, like
// read(), with no library state, and so as safe in a signal handler.

#include "crash/crash_spool_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace cairn::crash {
namespace {

// Making room removes one report a round. A folder that holds far more reports than it may (copied in
// from elsewhere) is not cleared by one crash, so that the handler stays short.
constexpr int kMaxRoomRounds = 64;

// The name must be longer than the suffix, so a file called just ".crash" is not counted. A part
// ends in ".part" and fails the comparison, so a report still being written is never picked for
// removal.
bool is_report_name(const char* name) {
  constexpr std::size_t kSuffixLength = sizeof kCrashReportSuffix - 1;
  const std::size_t length = std::strlen(name);
  return length > kSuffixLength && std::memcmp(name + length - kSuffixLength, kCrashReportSuffix, kSuffixLength) == 0;
}

// A link, a folder or anything else that is not a file of ours takes no place.
bool is_regular(int folder_fd, const struct dirent64& entry) {
  // Some file systems leave the type unknown, and only then is the entry looked up. The lookup
  // doesn't follow links, so a link is judged as a link.
  if (entry.d_type != DT_UNKNOWN) return entry.d_type == DT_REG;
  struct stat status {};
  return ::fstatat(folder_fd, entry.d_name, &status, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(status.st_mode);
}

}  // namespace

std::string block_lines(const SpoolBlock& block) {
  std::string text;
  text += "release " + block.release + "\n";
  text += "environment " + block.environment + "\n";
  if (block.server_name.has_value()) text += "server " + *block.server_name + "\n";
  // An indent of -1 keeps the JSON on one line, as the format needs. Invalid UTF-8 is replaced,
  // where the default handler would throw.
  text += "contexts " + block.contexts.dump(-1, ' ', false, json::error_handler_t::replace) + "\n";
  return text;
}

void name_report(const struct timespec& now, ReportNames& names) {
  char* name = names.report;
  std::size_t length = format_decimal(name, static_cast<unsigned long long>(now.tv_sec));
  name[length++] = '.';
  // Padded to nine digits so that names sort by time as text: 5 ns becomes "000000005" and comes
  // before 10 ns, while a bare "5" would come after "10".
  length += format_decimal(name + length, static_cast<unsigned long long>(now.tv_nsec), 9);
  name[length++] = '-';
  length += format_decimal(name + length, static_cast<unsigned long long>(::getpid()));
  // The suffix's size includes its terminating zero, which ends the name; `length` still stops
  // before the suffix, so the part's name below starts from the same stem.
  std::memcpy(name + length, kCrashReportSuffix, sizeof kCrashReportSuffix);
  std::memcpy(names.part, name, length);
  std::memcpy(names.part + length, kReportPartSuffix, sizeof kReportPartSuffix);
}

void make_room(int folder_fd, SpoolRoom& room) {
  for (int round = 0; round < kMaxRoomRounds; ++round) {
    // The previous round left the directory at its end; without the rewind the next one would
    // count nothing.
    if (::lseek(folder_fd, 0, SEEK_SET) != 0) return;
    std::size_t count = 0;
    room.oldest[0] = '\0';
    for (;;) {
      const ssize_t got = ::getdents64(folder_fd, room.entries, sizeof room.entries);
      if (got <= 0) break;
      for (ssize_t at = 0; at < got;) {
        const auto* entry = reinterpret_cast<const struct dirent64*>(room.entries + at);
        // Advanced before the checks, so that a skipped entry can't hold the loop in place.
        at += entry->d_reclen;
        if (!is_report_name(entry->d_name) || !is_regular(folder_fd, *entry)) continue;
        ++count;
        if (room.oldest[0] == '\0' || std::strcmp(entry->d_name, room.oldest) < 0) {
          std::memcpy(room.oldest, entry->d_name, std::strlen(entry->d_name) + 1);
        }
      }
    }
    if (count < kMaxSpooledReports) return;
    // A report that can't be removed would be picked again as the oldest in each further round.
    if (::unlinkat(folder_fd, room.oldest, 0) != 0) return;
  }
}

UniqueFd create_locked_part(int folder_fd, const ReportNames& names) {
  UniqueFd file(::openat(folder_fd, names.part, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!file.valid()) return file;
  // A reader holds the lock of an empty part only to look at it, so the wait is short.
  int locked = 0;
  while ((locked = ::flock(file.get(), LOCK_EX)) != 0 && errno == EINTR) {
  }
  if (locked != 0) {
    ::unlinkat(folder_fd, names.part, 0);
    return UniqueFd();
  }
  return file;
}

bool publish_report(int folder_fd, int fd, const ReportNames& names, PartState state) {
  // The data is synced before the rename, so that the report name never stands for content that
  // hasn't reached the disk.
  if (state == PartState::kComplete && ::fsync(fd) == 0 &&
      ::renameat(folder_fd, names.part, folder_fd, names.report) == 0) {
    ::fsync(folder_fd);
    // Syncing the folder makes the new name itself durable. Its result doesn't matter here, as the
    // report is already in place.
    return true;
  }
  ::unlinkat(folder_fd, names.part, 0);
  return false;
}

// Digits come out lowest first and are reversed into `out`: 42 with four digits gives "0042" and
// returns 4. Zero gives "0". No terminating zero is written, and `min_digits` may not exceed the
// 24 bytes of `digits`.
std::size_t format_decimal(char* out, unsigned long long value, int min_digits) {
  char digits[24];
  int count = 0;
  do {
    digits[count++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0 || count < min_digits);
  for (int index = 0; index < count; ++index) out[index] = digits[count - 1 - index];
  return static_cast<std::size_t>(count);
}

// Text longer than the free space is split: 5000 bytes into an empty buffer go as 4096, a flush,
// then 904. The loop always gets on, because a flush empties the buffer even when writing fails.
void SignalWriter::text(const char* text, std::size_t size) {
  while (size > 0) {
    if (used_ == sizeof buffer_) flush();
    const std::size_t part = size < sizeof buffer_ - used_ ? size : sizeof buffer_ - used_;
    std::memcpy(buffer_ + used_, text, part);
    used_ += part;
    text += part;
    size -= part;
  }
}

void SignalWriter::decimal(long long value) {
  if (value < 0) text("-", 1);
  char digits[24];
  // Negated as unsigned, since the lowest long long has no positive counterpart.
  const unsigned long long magnitude = value < 0 ? 0ULL - static_cast<unsigned long long>(value) : value;
  text(digits, format_decimal(digits, magnitude));
}

void SignalWriter::hex(std::uintptr_t value) {
  static constexpr char kDigits[] = "0123456789abcdef";
  // Two digits a byte hold the largest value; the loop below fills them lowest first, and they are
  // sent in reverse.
  char digits[2 * sizeof value];
  int count = 0;
  do {
    digits[count++] = kDigits[value & 0xf];
    value >>= 4;
  } while (value != 0);
  text("0x", 2);
  while (count > 0) text(&digits[--count], 1);
}

void SignalWriter::hex_bytes(const unsigned char* bytes, std::size_t size) {
  static constexpr char kDigits[] = "0123456789abcdef";
  for (std::size_t index = 0; index < size; ++index) {
    const char pair[2] = {kDigits[bytes[index] >> 4], kDigits[bytes[index] & 0xf]};
    text(pair, 2);
  }
}

bool SignalWriter::flush() {
  const char* data = buffer_;
  while (used_ > 0) {
    const ssize_t written = ::write(fd_, data, used_);
    // A short write goes on with the rest and an interrupted one is repeated. Any other failure
    // drops the buffer and stays recorded, so each later flush returns false too and the report is
    // not published as complete.
    if (written <= 0) {
      if (written < 0 && errno == EINTR) continue;
      used_ = 0;
      failed_ = true;
      break;
    }
    data += written;
    used_ -= static_cast<std::size_t>(written);
  }
  return !failed_;
}

}  // namespace cairn::crash
