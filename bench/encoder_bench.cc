// The sentence encoder on the model's real shape (384 wide, 12 layers of 12 heads, 1536 inner, a
// word table of the real vocabulary's 250,037 rows) with random weights written at start into a temp
// folder: one batch of 8 chunks of about 100 tokens, as indexing a note sends, and one query of 10
// tokens, as a search sends, on one thread and on every core.
//
// The baseline is ONNX Runtime running the same weights and token ids (through onnxruntime-node),
// when ORT_NODE_DIR names a folder where `npm install --ignore-scripts onnxruntime-node` was run and
// node and Debian's python3-onnx and python3-numpy (/usr/bin/python3) are present. The two sides run
// in turn, round after round (a node run of ONNX Runtime, then ours, the same number of times), so a
// busy spell on the machine falls on both; each entry's time is its median run, and the baseline's
// entries report `ours_faster_by` = its median / ours. Without the baseline the bench says so and
// runs our side alone.
//
// Peak memory, per side: `peak_rss_mb` of ours is this process's high-water mark of resident memory
// (VmHWM), reset just before our encoder is loaded and read after its runs, so it counts this
// process's own base (`base_rss_mb`, what was resident at the reset) plus the encoder. The one-thread
// entry is the clean figure: the process keeps memory the first encoder freed, so the next one's base
// already holds most of what it uses. ONNX Runtime's is the node process's own VmHWM, node's runtime
// included, fresh in each round.
//
// The checked build runs a small shape, so that CI only sees that the bench still works.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bench_timing.h"
#include "encoder/encoder.h"
#include "encoder/encoder_test_model.h"
#include "support/temp_dir.h"

namespace {

using cairn::bench::median;

using cairn::Result;
using cairn::encoder::Encoder;
using cairn::encoder::TokenIds;
namespace testing = cairn::encoder::testing;

#ifdef NDEBUG
const testing::EncoderShape kShape{.vocab = 250'037};
constexpr int kRounds = 5;
constexpr int kRunsPerRound = 4;
#else
const testing::EncoderShape kShape{.hidden = 32, .layers = 2, .heads = 4, .intermediate = 64, .vocab = 1000};
constexpr int kRounds = 1;
constexpr int kRunsPerRound = 2;
#endif

const std::filesystem::path kScripts =
    std::filesystem::path(__FILE__).parent_path().parent_path() / "tests" / "encoder" / "fixtures" / "encoder";

int all_cores() { return static_cast<int>(std::thread::hardware_concurrency()); }

double status_mb(const char* field) {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with(field)) return std::stod(line.substr(std::string(field).size())) / 1024.0;
  }
  return 0;
}

// Sets this process's VmHWM back to what is resident now.
void reset_peak_memory() { std::ofstream("/proc/self/clear_refs") << "5"; }

// Token ids spread over the whole table, so the runs touch rows all over it.
TokenIds random_text(std::size_t length, std::uint64_t seed) {
  TokenIds ids{0};
  std::uint64_t state = seed;
  while (ids.size() + 1 < length) {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    ids.push_back(static_cast<std::int32_t>(4 + (state >> 33) % (kShape.vocab - 4)));
  }
  ids.push_back(2);
  return ids;
}

double elapsed_ms(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - since).count();
}

enum class Input { kChunks, kQuery };

struct Side {
  std::map<Input, std::vector<double>> run_ms;
  double load_ms = 0;
  double peak_rss_mb = 0;
  double base_rss_mb = 0;
};

struct Paired {
  Side ours;
  std::optional<Side> ort;  // absent when the baseline could not run
};

struct Setup {
  cairn::testing::TempDir dir;
  std::map<Input, std::vector<TokenIds>> inputs;
  std::optional<std::string> ort_missing;

  Setup() {
    testing::write_encoder_model(dir.path(), kShape, 42);
    for (std::size_t i = 0; i < 8; ++i) inputs[Input::kChunks].push_back(random_text(96 + i, 100 + i));
    inputs[Input::kQuery].push_back(random_text(10, 7));
    ort_missing = find_ort_missing();
    if (!ort_missing && !write_onnx_graph()) ort_missing = "the ONNX graph could not be written";
  }

  static std::optional<std::string> find_ort_missing() {
    const char* folder = std::getenv("ORT_NODE_DIR");
    if (folder == nullptr) return "ORT_NODE_DIR is not set";
    if (!std::filesystem::exists(std::filesystem::path(folder) / "node_modules" / "onnxruntime-node")) {
      return std::string("no onnxruntime-node under ") + folder;
    }
    if (std::system("node --version >/dev/null 2>&1") != 0) return "node is not installed";
    if (std::system("/usr/bin/python3 -c 'import onnx, numpy' >/dev/null 2>&1") != 0) {
      return "/usr/bin/python3 has no onnx or numpy";
    }
    return std::nullopt;
  }

  bool write_onnx_graph() {
    const std::string build = "cd '" + kScripts.string() + "' && /usr/bin/python3 onnx_graph.py '" +
                              (dir / "config.json").string() + "' '" + (dir / "model.safetensors").string() + "' '" +
                              (dir / "model.onnx").string() + "'";
    return std::system(build.c_str()) == 0;
  }

  // One node run: its session load, then kRunsPerRound runs of each input, and its memory.
  std::optional<Side> run_ort_round(int threads) {
    nlohmann::json job = {{"model", (dir / "model.onnx").string()}, {"threads", threads}, {"repeat", kRunsPerRound}};
    job["batches"] = {inputs[Input::kChunks], inputs[Input::kQuery]};
    std::ofstream(dir / "job.json", std::ios::trunc) << job.dump();
    const std::string command = "node '" + (kScripts / "ort_run.js").string() + "' '" + (dir / "job.json").string() +
                                "' > '" + (dir / "ort.json").string() + "'";
    if (std::system(command.c_str()) != 0) return std::nullopt;
    std::ifstream out(dir / "ort.json");
    const auto result = nlohmann::json::parse(out);
    Side side;
    side.run_ms[Input::kChunks] = result["times_ms"][0].get<std::vector<double>>();
    side.run_ms[Input::kQuery] = result["times_ms"][1].get<std::vector<double>>();
    side.load_ms = result["load_ms"];
    side.peak_rss_mb = result["peak_rss_mb"];
    return side;
  }

  Encoder load_ours(int threads, Side& side) {
    side.base_rss_mb = status_mb("VmRSS:");
    reset_peak_memory();
    const auto started = std::chrono::steady_clock::now();
    auto config = cairn::encoder::read_encoder_config(dir / "config.json");
    auto loaded = config.has_value() ? Encoder::load(*config, dir / "model.safetensors",
                                                     {.threads = static_cast<std::size_t>(threads)})
                                     : Result<Encoder>(config.error());
    side.load_ms = elapsed_ms(started);
    if (!loaded.has_value()) {
      std::fprintf(stderr, "encoder_bench: %s\n", loaded.error().message.c_str());
      std::exit(1);
    }
    // Warm: the first run reads the word rows and sizes the buffers.
    for (const auto& [input, texts] : inputs) (void)loaded->encode(texts);
    return std::move(loaded).value();
  }

  // Both sides in turn, once per thread count; our encoder is loaded afresh for each.
  const Paired& paired(int threads) {
    static std::map<int, Paired> runs;
    if (const auto found = runs.find(threads); found != runs.end()) return found->second;
    Paired paired;
    if (!ort_missing) paired.ort.emplace();
    Encoder encoder = load_ours(threads, paired.ours);
    for (int round = 0; round < kRounds; ++round) {
      if (paired.ort) {
        auto ort = run_ort_round(threads);
        if (!ort) {
          paired.ort.reset();
          ort_missing = "ONNX Runtime failed to run";
        } else {
          for (auto& [input, times] : ort->run_ms) {
            paired.ort->run_ms[input].insert(paired.ort->run_ms[input].end(), times.begin(), times.end());
          }
          paired.ort->load_ms = ort->load_ms;
          paired.ort->peak_rss_mb = std::max(paired.ort->peak_rss_mb, ort->peak_rss_mb);
        }
      }
      for (int run = 0; run < kRunsPerRound; ++run) {
        for (const auto& [input, texts] : inputs) {
          const auto started = std::chrono::steady_clock::now();
          auto vectors = encoder.encode(texts);
          benchmark::DoNotOptimize(vectors);
          paired.ours.run_ms[input].push_back(elapsed_ms(started));
        }
      }
    }
    paired.ours.peak_rss_mb = status_mb("VmHWM:");
    return runs.emplace(threads, std::move(paired)).first->second;
  }
};

Setup& setup() {
  static Setup instance;
  return instance;
}

// Reports a side's runs: each iteration takes the time of one run; the counters carry the median.
void report(benchmark::State& state, const Side& side, Input input, std::int64_t texts) {
  const auto& times = side.run_ms.at(input);
  std::size_t i = 0;
  for (auto _ : state) state.SetIterationTime(times[i++ % times.size()] / 1000.0);
  state.SetItemsProcessed(state.iterations() * texts);
  state.counters["median_ms"] = median(times);
  state.counters["load_ms"] = side.load_ms;
  state.counters["peak_rss_mb"] = side.peak_rss_mb;
}

void run_ours(benchmark::State& state, Input input) {
  const auto& paired = setup().paired(static_cast<int>(state.range(0)));
  report(state, paired.ours, input, static_cast<std::int64_t>(setup().inputs[input].size()));
  state.counters["base_rss_mb"] = paired.ours.base_rss_mb;
}

void run_baseline(benchmark::State& state, Input input) {
  const auto& paired = setup().paired(static_cast<int>(state.range(0)));
  if (!paired.ort) {
    state.SkipWithError(("ONNX Runtime baseline not run: " + *setup().ort_missing).c_str());
    for (auto _ : state) {
    }
    return;
  }
  report(state, *paired.ort, input, static_cast<std::int64_t>(setup().inputs[input].size()));
  state.counters["ours_faster_by"] = median(paired.ort->run_ms.at(input)) / median(paired.ours.run_ms.at(input));
}

void BM_EncoderChunks(benchmark::State& state) { run_ours(state, Input::kChunks); }
void BM_OrtChunks(benchmark::State& state) { run_baseline(state, Input::kChunks); }
void BM_EncoderQuery(benchmark::State& state) { run_ours(state, Input::kQuery); }
void BM_OrtQuery(benchmark::State& state) { run_baseline(state, Input::kQuery); }

constexpr int kRuns = kRounds * kRunsPerRound;
BENCHMARK(BM_EncoderChunks)
    ->Arg(1)
    ->Arg(all_cores())
    ->UseManualTime()
    ->Iterations(kRuns)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OrtChunks)->Arg(1)->Arg(all_cores())->UseManualTime()->Iterations(kRuns)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EncoderQuery)->Arg(1)->Arg(all_cores())->UseManualTime()->Iterations(kRuns)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OrtQuery)->Arg(1)->Arg(all_cores())->UseManualTime()->Iterations(kRuns)->Unit(benchmark::kMillisecond);

}  // namespace
