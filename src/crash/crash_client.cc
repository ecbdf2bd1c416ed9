#include "crash/crash_client.h"

#include <cxxabi.h>
#include <dlfcn.h>
#include <execinfo.h>
#include <pthread.h>
#include <unistd.h>

#include <condition_variable>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>
#include <typeinfo>
#include <variant>

#include "base/log.h"
#include "base/thread_name.h"
#include "crash/crash_spool.h"
#include "platform/address.h"
#include "platform/http_client.h"

namespace cairn::crash {
namespace {

constexpr int kMaxFrames = 64;
constexpr std::string_view kKeyHeader = "X-Crash-Report-Key";

// Reads the spool folder and sends what it holds.
struct SpoolJob {};
// An event captured in memory; a report this process spooled and holds; every report in the spool.
using Job = std::variant<CrashEvent, HeldReport, SpoolJob>;

struct ClientState {
  // Set at start, then only read.
  CrashClientSettings settings;
  std::string url;
  std::vector<platform::HttpHeader> headers;
  std::thread sender;  // started and joined or detached by the guard's thread

  std::mutex mutex;
  std::condition_variable changed;
  std::deque<Job> queue;  // guarded by mutex
  bool sending = false;   // guarded by mutex: the sender is working on a job taken off the queue
  bool closing = false;   // guarded by mutex
};

// The process's client. Never destroyed, so that a crash during the process's exit still finds it.
struct Registry {
  std::mutex mutex;
  std::shared_ptr<ClientState> client;  // guarded by mutex
  std::terminate_handler previous_terminate = nullptr;
};

Registry& registry() {
  static auto* instance = new Registry;
  return *instance;
}

std::shared_ptr<ClientState> current_client() {
  std::lock_guard lock(registry().mutex);
  return registry().client;
}

std::optional<CrashEvent> run_filter(const ClientState& state, CrashEvent event) {
  if (!state.settings.before_send) return event;
  try {
    return state.settings.before_send(std::move(event));
  } catch (...) {
    return std::nullopt;
  }
}

// Whether the endpoint took the report (answered 2xx).
bool post(const ClientState& state, const CrashEvent& event) {
  platform::HttpRequest request{.url = state.url,
                                .headers = state.headers,
                                .body = crash_event_body(event),
                                .time_limit = state.settings.send_time_limit};
  const platform::HttpOutcome outcome = platform::send_http_request(request);
  if (const auto* failure = std::get_if<platform::HttpFailure>(&outcome); failure != nullptr) {
    log_line(kShellLog, "crash report not sent: " + failure->text);
    return false;
  }
  if (const long status = std::get<platform::HttpReply>(outcome).status; status < 200 || status > 299) {
    log_line(kShellLog, "crash report not sent: the endpoint answered with status " + std::to_string(status));
    return false;
  }
  return true;
}

// What the filter drops (reports switched off, a repeat, past the run's limit) would be dropped again
// at every later start.
SpooledReportFate send_spooled(const ClientState& state, CrashEvent spooled) {
  auto passed = run_filter(state, std::move(spooled));
  if (!passed.has_value()) return SpooledReportFate::kRemove;
  return post(state, *passed) ? SpooledReportFate::kRemove : SpooledReportFate::kKeep;
}

void run_job(const ClientState& state, Job& job) {
  const auto send = [&](CrashEvent spooled) { return send_spooled(state, std::move(spooled)); };
  if (auto* event = std::get_if<CrashEvent>(&job); event != nullptr) {
    post(state, *event);
  } else if (auto* held = std::get_if<HeldReport>(&job); held != nullptr) {
    handle_held_report(std::move(*held), send);
  } else {
    handle_spooled_crash_events(state.settings.spool_folder, send);
  }
}

void sender_loop(std::shared_ptr<ClientState> state) {
  std::unique_lock lock(state->mutex);
  for (;;) {
    state->changed.wait(lock, [&] { return state->closing || !state->queue.empty(); });
    if (state->queue.empty()) return;
    Job job = std::move(state->queue.front());
    state->queue.pop_front();
    state->sending = true;
    lock.unlock();
    try {
      run_job(*state, job);
    } catch (const std::exception& error) {
      log_line(kShellLog, std::string("crash report not sent: ") + error.what());
    } catch (...) {
      log_line(kShellLog, "crash report not sent: unknown failure");
    }
    lock.lock();
    state->sending = false;
    state->changed.notify_all();
  }
}

void enqueue(ClientState& state, Job job) {
  std::lock_guard lock(state.mutex);
  state.queue.push_back(std::move(job));
  state.changed.notify_all();
}

bool wait_until_idle(ClientState& state, std::chrono::milliseconds wait) {
  std::unique_lock lock(state.mutex);
  return state.changed.wait_for(lock, wait, [&] { return state.queue.empty() && !state.sending; });
}

std::string demangled_type_name(const std::type_info* type) {
  if (type == nullptr) return "unknown exception";
  int status = 0;
  std::unique_ptr<char, decltype(&std::free)> name(abi::__cxa_demangle(type->name(), nullptr, nullptr, &status),
                                                   &std::free);
  return status == 0 && name != nullptr ? std::string(name.get()) : std::string(type->name());
}

// The event of the exception that is ending the process, with the stack of the thread that threw it:
// nothing has been unwound yet when no handler was found.
CrashEvent terminate_event(const ClientState& state) {
  void* addresses[kMaxFrames];
  const int count = ::backtrace(addresses, kMaxFrames);
  // The innermost frames are the client's own handler; the stack starts where the runtime called it.
  int first = 0;
  Dl_info own{};
  if (::dladdr(reinterpret_cast<void*>(&terminate_event), &own) != 0) {
    for (Dl_info frame{}; first < count && ::dladdr(addresses[first], &frame) != 0 && frame.dli_fbase == own.dli_fbase;
         ++first) {
    }
  }
  if (first == count) first = 0;
  CrashException exception{.mechanism = "terminate",
                           .stack = describe_stack(std::span<void* const>(addresses + first, count - first))};
  if (std::exception_ptr current = std::current_exception(); current != nullptr) {
    exception.type = demangled_type_name(abi::__cxa_current_exception_type());
    try {
      std::rethrow_exception(current);
    } catch (const std::exception& error) {
      exception.value = error.what();
    } catch (...) {
    }
  } else {
    exception.type = "std::terminate";
    exception.value = "terminate called without an active exception";
  }
  CrashEvent event{
      .event_id = new_event_id(),
      .timestamp_s =
          std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count(),
      .server_name = machine_name(),
      .contexts = environment_contexts(),
      .release = state.settings.release,
      .environment = state.settings.environment,
  };
  char thread_name[16] = {};
  if (pthread_getname_np(pthread_self(), thread_name, sizeof thread_name) == 0 && thread_name[0] != '\0') {
    event.tags["thread"] = thread_name;
  }
  event.exceptions.push_back(std::move(exception));
  return event;
}

// The exception's report goes to the spool before it is sent, and leaves it only once the endpoint
// took it: an endpoint that is down, slow, or not reached before the shutdown wait ends leaves it for
// the next start. Without a spool it can only be sent now.
void report_terminate(ClientState& state) {
  CrashEvent event = terminate_event(state);
  if (!state.settings.spool_folder.empty()) {
    auto held = spool_crash_event(state.settings.spool_folder, event);
    if (held.has_value()) {
      enqueue(state, std::move(held).value());
      return;
    }
    log_line(kShellLog, "crash report not spooled: " + held.error().message);
  }
  capture_crash_event(std::move(event));
}

std::atomic<bool> g_terminating{false};

[[noreturn]] void on_terminate() noexcept {
  if (g_terminating.exchange(true)) {
    // Another thread is reporting its crash and ends the process when it is done.
    for (;;) ::pause();
  }
  std::terminate_handler previous = registry().previous_terminate;
  if (auto state = current_client(); state != nullptr) {
    try {
      report_terminate(*state);
      wait_until_idle(*state, state->settings.shutdown_wait);
    } catch (...) {
    }
  }
  // The abort that follows is this crash, already reported.
  skip_abort_report();
  if (previous != nullptr) previous();
  std::abort();
}

}  // namespace

CrashClientGuard start_crash_client(CrashClientSettings settings) {
  if (settings.endpoint.empty()) return CrashClientGuard(false);
  // The endpoint carries its key as user info, "scheme://key@host/path"; the key travels in a header.
  platform::AddressWithoutUser address = platform::take_user_info(settings.endpoint);
  if (auto checked = platform::check_service_address(address.url); !checked.has_value()) {
    log_line(kShellLog, "crash reports are not sent: " + checked.error().message);
    return CrashClientGuard(false);
  }
  std::lock_guard lock(registry().mutex);
  if (registry().client != nullptr) {
    log_line(kShellLog, "crash reports: a client is already running in this process");
    return CrashClientGuard(false);
  }
  auto state = std::make_shared<ClientState>();
  state->url = std::move(address.url);
  if (!address.user_info.empty()) {
    state->headers.push_back({std::string(kKeyHeader), std::move(address.user_info)});
  }
  state->settings = std::move(settings);
  if (!state->settings.spool_folder.empty()) {
    const SpoolBlock block{.release = state->settings.release,
                           .environment = state->settings.environment,
                           .server_name = machine_name(),
                           .contexts = environment_contexts()};
    if (auto installed = install_crash_spool(state->settings.spool_folder, block); !installed.has_value()) {
      log_line(kShellLog, "fatal signals are not reported: " + installed.error().message);
    }
  }
  state->sender = std::thread(sender_loop, state);
  name_thread(state->sender.native_handle(), "cairn-crash");
  registry().client = state;
  registry().previous_terminate = std::set_terminate(on_terminate);
  return CrashClientGuard(true);
}

CrashClientGuard::~CrashClientGuard() {
  if (!active_) return;
  std::shared_ptr<ClientState> state;
  {
    std::lock_guard lock(registry().mutex);
    std::set_terminate(registry().previous_terminate);
    remove_crash_spool();
    state = std::exchange(registry().client, nullptr);
  }
  const bool idle = wait_until_idle(*state, state->settings.shutdown_wait);
  {
    std::lock_guard lock(state->mutex);
    state->closing = true;
    state->changed.notify_all();
  }
  if (idle) {
    state->sender.join();
  } else {
    state->sender.detach();
  }
}

void capture_crash_event(CrashEvent event) {
  auto state = current_client();
  if (state == nullptr) return;
  auto passed = run_filter(*state, std::move(event));
  if (passed.has_value()) enqueue(*state, std::move(*passed));
}

void send_spooled_crash_events() {
  auto state = current_client();
  if (state == nullptr || state->settings.spool_folder.empty()) return;
  enqueue(*state, SpoolJob{});
}

bool flush_crash_events(std::chrono::milliseconds wait) {
  auto state = current_client();
  return state == nullptr || wait_until_idle(*state, wait);
}

}  // namespace cairn::crash
