// Accepting 10,000 index requests through the headless host and the application's dispatcher: each
// request line is read, parsed, dispatched, checked and handed to the semantic worker, and its answer
// written, with the intake (every change
// written to the journal before it is answered, as the program does) against the same path without it
// (the change handed straight to the worker's queue). The worker writes the notes meanwhile, with no
// model, in both. The two take turns going first; "intake_share" is the part of the time with the
// intake that the intake adds (with - without) / with, which is to stay under 0.25, and the iteration
// time is the time with the intake.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "app/dispatcher.h"
#include "app/semantic_commands.h"
#include "base/runtime.h"
#include "base/text.h"
#include "base/unique_fd.h"
#include "bench_timing.h"
#include "host/app_handle.h"
#include "host/headless_host.h"
#include "semantic/fake_models.h"
#include "semantic/note_id.h"
#include "semantic/semantic_handle.h"
#include "support/temp_dir.h"

namespace cairn::semantic {
namespace {

using cairn::bench::elapsed_ms;
using cairn::bench::median;

using SteadyClock = std::chrono::steady_clock;

constexpr int kRequests = 10'000;

enum class Intake { kWith, kWithout };

// Request lines as the page sends them: a title and about a kilobyte of text each.
std::string request_lines() {
  std::string body;
  for (int word = 0; word < 150; ++word) body += "ord" + std::to_string(word % 37) + " ";
  std::string lines;
  for (int request = 0; request < kRequests; ++request) {
    const std::string id = std::to_string(request);
    lines += R"({"id":)" + id + R"(,"cmd":"queue_note_indexing","args":{"noteId":"n)" + id + R"(","title":"Note )" +
             id + R"(","content":")" + body + R"(","updatedAt":1700000000000}})" + "\n";
  }
  return lines;
}

// The application's own dispatcher with the semantic commands. Without the intake, the indexing
// command does what send_index_request does, except keeping the change in the intake: it hands it
// straight to the worker's queue.
void register_commands(app::Dispatcher& dispatcher, Intake intake) {
  app::register_semantic_commands(dispatcher);
  if (intake == Intake::kWith) return;
  dispatcher.register_handler<SemanticHandle>(
      "queue_note_indexing",
      [](app::CommandArgs& args, SemanticHandle& handle, const host::AppHandle&) -> app::CommandResult {
        const std::string id = args.text("noteId");
        if (auto valid = check_note_id(id); !valid.has_value()) return valid.error();
        if (!handle.status().get().index_available) return Error{"the index is not available"};
        NoteText note{id, truncate_chars(args.text("title"), 500), truncate_chars(args.text("content"), 2'000'000),
                      args.integer("updatedAt")};
        if (!handle.send(std::move(note))) return Error{"the worker is gone"};
        return ordered_json(nullptr);
      });
}

// Milliseconds from the first line read to the last answer written.
Result<double> accept_all(const std::filesystem::path& input, Intake intake) {
  cairn::testing::TempDir data;
  auto handle = start_semantic_worker(
      data / "semantic-index.sqlite3", data / "semantic-model-cache",
      WorkerOptions{.factory = std::make_shared<testing::FakeFactory>(testing::embed_by_hashing, "no model")});
  if (!handle.has_value()) return handle.error();
  const UniqueFd in(::open(input.c_str(), O_RDONLY | O_CLOEXEC));
  const UniqueFd out(::open("/dev/null", O_WRONLY | O_CLOEXEC));
  if (!in.valid() || !out.valid()) return Error{"could not open the request lines"};
  host::HeadlessHost host(in.get(), out.get());
  host::AppHandle app(std::make_shared<Runtime>(), platform::AppFolders{.data = data.path()}, host.event_sink());
  app.states().manage(std::make_shared<SemanticHandle>(*handle));
  app::Dispatcher dispatcher(app);
  register_commands(dispatcher, intake);
  const auto start = SteadyClock::now();
  (void)host.serve([&dispatcher](host::CommandRequest& request) { return dispatcher.dispatch_command(request); });
  const double took_ms = elapsed_ms(start, SteadyClock::now());
  (void)handle->shut_down(QueuedChanges::kWrite, std::nullopt);
  return took_ms;
}

void BM_AcceptIndexRequestsThroughTheHeadlessHost(benchmark::State& state) {
  const cairn::testing::TempDir folder;
  const auto input = folder / "requests.jsonl";
  std::ofstream(input, std::ios::binary) << request_lines();
  std::vector<double> with_ms;
  std::vector<double> without_ms;
  std::size_t round = 0;
  for (auto _ : state) {
    for (const Intake intake :
         round % 2 == 0 ? std::vector{Intake::kWith, Intake::kWithout} : std::vector{Intake::kWithout, Intake::kWith}) {
      auto took = accept_all(input, intake);
      if (!took.has_value()) {
        state.SkipWithError(took.error().message.c_str());
        return;
      }
      (intake == Intake::kWith ? with_ms : without_ms).push_back(*took);
    }
    state.SetIterationTime(with_ms.back() / 1000.0);
    ++round;
  }
  const double with = median(with_ms);
  const double without = median(without_ms);
  state.counters["with_intake_ms"] = with;
  state.counters["without_intake_ms"] = without;
  state.counters["intake_share"] = with > 0 ? (with - without) / with : 0;
}

BENCHMARK(BM_AcceptIndexRequestsThroughTheHeadlessHost)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Apply(cairn::bench::rounds_when_optimised<7>);

}  // namespace
}  // namespace cairn::semantic
