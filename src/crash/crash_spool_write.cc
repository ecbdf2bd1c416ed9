// The signal side of the spool: everything reachable from the handler uses only async-signal-safe
// calls and memory prepared before the signal. System calls that keep no library state (prctl,
// getrandom) are as safe as read(); the one library exception is backtrace(), which is warmed up at
// install so that it no longer loads or allocates when a handler calls it.

#include <execinfo.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/random.h>
#include <time.h>
#include <ucontext.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>

#include "base/unique_fd.h"
#include "crash/crash_spool.h"
#include "crash/crash_spool_file.h"
#include "crash/loaded_modules.h"
#include "platform/app_folders.h"

namespace cairn::crash {
namespace {

constexpr std::array kFatalSignals = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};
constexpr int kMaxFrames = 64;
// Enough for the handler's own writes and for a sanitizer's handler run after it on the same stack.
constexpr std::size_t kAltStackExtraBytes = std::size_t{64} << 10;

enum ReportState : int { kIdle, kWriting, kWritten };

// Prepared at install, read by the handler; not changed while the handlers are installed.
struct Spool {
  char folder[PATH_MAX] = {};
  std::string block;  // the prepared lines, written verbatim
  std::array<struct sigaction, kFatalSignals.size()> previous{};
  std::unique_ptr<char[]> alt_stack;
  // Memory of the one handler that writes a report.
  ModuleScanMemory modules;
  SpoolRoom room;
};

Spool* g_spool = nullptr;
bool g_installed = false;  // changed only by install and remove, on one thread
std::atomic<int> g_report_state{kIdle};
std::atomic<bool> g_skip_abort{false};

std::uintptr_t instruction_pointer(void* context) {
  const auto* machine = static_cast<const ucontext_t*>(context);
  if (machine == nullptr) return 0;
#if defined(__x86_64__)
  return static_cast<std::uintptr_t>(machine->uc_mcontext.gregs[REG_RIP]);
#elif defined(__aarch64__)
  return static_cast<std::uintptr_t>(machine->uc_mcontext.pc);
#else
  (void)machine;
  return 0;
#endif
}

void write_module(const ModuleRecord& module, void* context) {
  SignalWriter& out = *static_cast<SignalWriter*>(context);
  out.text("module ");
  out.hex(module.start);
  out.text(" ");
  out.hex(module.end);
  out.text(" ");
  out.text(module.build_id[0] != '\0' ? module.build_id : "-");
  out.text(" ");
  out.text(module.path);
  out.text("\n");
}

void write_report(int signal, const siginfo_t* info, void* context) {
  const UniqueFd folder(::open(g_spool->folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!folder.valid()) return;
  make_room(folder.get(), g_spool->room);
  struct timespec now {};
  ::clock_gettime(CLOCK_REALTIME, &now);
  ReportNames names;
  name_report(now, names);
  // Locked from before its first byte until this handler is done with it, so that no reader takes it
  // for a report whose writer died.
  const UniqueFd file = create_locked_part(folder.get(), names);
  if (!file.valid()) return;
  PartState state = PartState::kIncomplete;
  {
    SignalWriter out(file.get());
    out.text(kReportHeader);
    out.text("time ");
    out.decimal(now.tv_sec);
    // The event's id goes with the report, so that a report sent again, after an answer that never
    // came, is the same event to the endpoint.
    unsigned char id[16];
    if (::getrandom(id, sizeof id, GRND_NONBLOCK) == static_cast<ssize_t>(sizeof id)) {
      out.text("\nid ");
      out.hex_bytes(id, sizeof id);
    }
    out.text("\nsignal ");
    out.decimal(signal);
    out.text("\n");
    // Only a fault has an address; a signal that another process or a thread sent (si_code <= 0:
    // kill, sigqueue, tgkill) carries the sender's id in the same place.
    if ((signal == SIGSEGV || signal == SIGBUS) && info != nullptr && info->si_code > 0) {
      out.text("address ");
      out.hex(reinterpret_cast<std::uintptr_t>(info->si_addr));
      out.text("\n");
    }
    char thread_name[17] = {};
    if (::prctl(PR_GET_NAME, thread_name, 0, 0, 0) == 0 && thread_name[0] != '\0') {
      out.text("thread ");
      out.text(thread_name);
      out.text("\n");
    }
    // The stack from the faulting instruction outwards; the handler's own frames come before it.
    void* frames[kMaxFrames];
    const int count = ::backtrace(frames, kMaxFrames);
    const std::uintptr_t pc = instruction_pointer(context);
    int first = 0;
    while (first < count && reinterpret_cast<std::uintptr_t>(frames[first]) != pc) ++first;
    if (first == count) {
      if (pc != 0) {
        out.text("frame ");
        out.hex(pc);
        out.text("\n");
      }
      first = 0;
    }
    for (int index = first; index < count; ++index) {
      out.text("frame ");
      out.hex(reinterpret_cast<std::uintptr_t>(frames[index]));
      out.text("\n");
    }
    out.text(g_spool->block.data(), g_spool->block.size());
    scan_loaded_modules(g_spool->modules, write_module, &out);
    out.text("end\n");
    if (out.flush()) state = PartState::kComplete;
  }
  publish_report(folder.get(), file.get(), names, state);
}

std::size_t signal_slot(int signal) {
  for (std::size_t slot = 0; slot < kFatalSignals.size(); ++slot) {
    if (kFatalSignals[slot] == signal) return slot;
  }
  return 0;
}

void on_fatal_signal(int signal, siginfo_t* info, void* context) {
  const int saved_errno = errno;
  int expected = kIdle;
  if (g_report_state.compare_exchange_strong(expected, kWriting)) {
    if (signal != SIGABRT || !g_skip_abort.load()) write_report(signal, info, context);
    g_report_state.store(kWritten);
  } else {
    // Another thread is writing its report; this thread's fault must not end the process before that.
    const struct timespec pause { .tv_sec = 0, .tv_nsec = 10'000'000 };
    for (int waited = 0; waited < 200 && g_report_state.load() == kWriting; ++waited) ::nanosleep(&pause, nullptr);
  }
  ::sigaction(signal, &g_spool->previous[signal_slot(signal)], nullptr);
  errno = saved_errno;
  // A fault comes back when the instruction runs again, now under the previous action; a signal that
  // was sent (abort, kill) has to be raised again.
  if (info == nullptr || info->si_code <= 0) ::raise(signal);
}

void install_alt_stack(Spool& spool) {
  stack_t current{};
  if (::sigaltstack(nullptr, &current) == 0 && (current.ss_flags & SS_DISABLE) == 0) return;  // one is in place
  const long minimum = ::sysconf(_SC_SIGSTKSZ);
  const std::size_t bytes = (minimum > 0 ? static_cast<std::size_t>(minimum) : SIGSTKSZ) + kAltStackExtraBytes;
  spool.alt_stack = std::make_unique<char[]>(bytes);
  const stack_t stack{.ss_sp = spool.alt_stack.get(), .ss_flags = 0, .ss_size = bytes};
  if (::sigaltstack(&stack, nullptr) != 0) spool.alt_stack.reset();
}

}  // namespace

Result<void> install_crash_spool(const std::filesystem::path& folder, const SpoolBlock& block) {
  if (g_installed) return Error{"the crash spool is already installed"};
  if (folder.native().size() >= PATH_MAX) return Error{"crash spool folder path too long: " + folder.string()};
  for (const std::string* line : {&block.release, &block.environment}) {
    if (line->find('\n') != std::string::npos) return Error{"crash spool settings must be single lines"};
  }
  if (auto created = platform::create_owner_only_folder(folder); !created.has_value()) return created.error();
  // Kept for the rest of the process once made: a handler may still run on another thread after the
  // handlers are removed, and the alternate stack stays registered for the installing thread.
  if (g_spool == nullptr) g_spool = new Spool;
  std::memcpy(g_spool->folder, folder.c_str(), folder.native().size() + 1);
  g_spool->block = block_lines(block);
  // The first backtrace() loads the unwinder; later calls from a handler then find it in place.
  void* warm_up[2];
  ::backtrace(warm_up, 2);
  install_alt_stack(*g_spool);
  g_report_state.store(kIdle);
  g_skip_abort.store(false);
  struct sigaction action {};
  action.sa_sigaction = on_fatal_signal;
  action.sa_flags = SA_SIGINFO | SA_ONSTACK;
  sigemptyset(&action.sa_mask);
  for (std::size_t slot = 0; slot < kFatalSignals.size(); ++slot) {
    ::sigaction(kFatalSignals[slot], &action, &g_spool->previous[slot]);
  }
  g_installed = true;
  return {};
}

void remove_crash_spool() {
  if (!g_installed) return;
  for (std::size_t slot = 0; slot < kFatalSignals.size(); ++slot) {
    ::sigaction(kFatalSignals[slot], &g_spool->previous[slot], nullptr);
  }
  g_installed = false;
}

void skip_abort_report() { g_skip_abort.store(true); }

}  // namespace cairn::crash
