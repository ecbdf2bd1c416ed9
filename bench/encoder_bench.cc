// The sentence encoder on the model's real shape (384 wide, 12 layers of 12 heads, 1536 inner, a
// word table of 250,002 rows memory-mapped) with random weights written at start into a temp folder:
// one batch of 8 chunks of about 100 tokens, as indexing a note sends, and one query of 10 tokens, as a
// search sends, on one thread and on every core. Counters: load time of the model, resident and peak
// memory after the runs.
//
// The baseline is ONNX Runtime running the same weights and token ids (through onnxruntime-node),
// when ORT_NODE_DIR names a folder where `npm install --ignore-scripts onnxruntime-node` was run and
// node and Debian's python3-onnx and python3-numpy (/usr/bin/python3) are present; its entries
// report `ours_faster_by` = its time / ours. Without them the bench says so and runs our side alone.
// The checked build runs a small shape, so that CI only sees that the bench still works.

#include <benchmark/benchmark.h>
#include <sys/resource.h>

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

#include "platform/encoder.h"
#include "platform/encoder_test_model.h"
#include "support/temp_dir.h"

namespace {

using cairn::Result;
using cairn::platform::Encoder;
using cairn::platform::TokenIds;
namespace testing = cairn::platform::testing;

#ifdef NDEBUG
const testing::EncoderShape kShape{};
constexpr int kOrtRepeats = 20;
#else
const testing::EncoderShape kShape{.hidden = 32, .layers = 2, .heads = 4, .intermediate = 64, .vocab = 1000};
constexpr int kOrtRepeats = 2;
#endif

const std::filesystem::path kScripts =
    std::filesystem::path(__FILE__).parent_path().parent_path() / "tests" / "platform" / "fixtures" / "encoder";

int all_cores() { return static_cast<int>(std::thread::hardware_concurrency()); }

double resident_mb(const char* field) {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with(field)) return std::stod(line.substr(std::string(field).size())) / 1024.0;
  }
  return 0;
}

// Token ids spread over the whole table, so the runs touch rows all over the mapping.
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

struct Setup {
  cairn::testing::TempDir dir;
  std::vector<TokenIds> chunks;
  std::vector<TokenIds> query;
  std::map<int, Encoder> encoders;  // by thread count
  double load_ms = 0;

  Setup() {
    testing::write_encoder_model(dir.path(), kShape, 42);
    for (std::size_t i = 0; i < 8; ++i) chunks.push_back(random_text(96 + i, 100 + i));
    query.push_back(random_text(10, 7));
  }

  // Loading maps the file and checks its header and tensors; the weights are read on first use.
  Encoder& encoder(int threads) {
    if (const auto found = encoders.find(threads); found != encoders.end()) return found->second;
    const auto started = std::chrono::steady_clock::now();
    auto config = cairn::platform::read_encoder_config(dir / "config.json");
    auto loaded = config.has_value() ? Encoder::load(*config, dir / "model.safetensors",
                                                     {.threads = static_cast<std::size_t>(threads)})
                                     : Result<Encoder>(config.error());
    load_ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
    if (!loaded.has_value()) {
      std::fprintf(stderr, "encoder_bench: %s\n", loaded.error().message.c_str());
      std::exit(1);
    }
    return encoders.emplace(threads, std::move(loaded).value()).first->second;
  }
};

Setup& setup() {
  static Setup instance;
  return instance;
}

// Seconds per run of our side, by benchmark name, for the ratio in the baseline's entries.
std::map<std::string, double>& our_seconds() {
  static std::map<std::string, double> seconds;
  return seconds;
}

void run_ours(benchmark::State& state, const std::vector<TokenIds>& texts, const std::string& name) {
  auto& s = setup();
  Encoder& encoder = s.encoder(static_cast<int>(state.range(0)));
  (void)encoder.encode(texts);  // warm: the first run brings the weights in
  const auto started = std::chrono::steady_clock::now();
  for (auto _ : state) {
    auto vectors = encoder.encode(texts);
    benchmark::DoNotOptimize(vectors);
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  our_seconds()[name + "/" + std::to_string(state.range(0))] = seconds / static_cast<double>(state.iterations());
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(texts.size()));
  state.counters["load_ms"] = s.load_ms;
  state.counters["rss_mb"] = resident_mb("VmRSS:");
  state.counters["peak_rss_mb"] = resident_mb("VmHWM:");
}

void BM_EncoderChunks(benchmark::State& state) { run_ours(state, setup().chunks, "chunks"); }
void BM_EncoderQuery(benchmark::State& state) { run_ours(state, setup().query, "query"); }
BENCHMARK(BM_EncoderChunks)->Arg(1)->Arg(all_cores())->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EncoderQuery)->Arg(1)->Arg(all_cores())->UseRealTime()->Unit(benchmark::kMillisecond);

// The baseline's figures, made once per thread count by one node run over both inputs.
struct OrtRun {
  std::vector<double> chunk_ms;
  std::vector<double> query_ms;
  double load_ms = 0;
  double rss_mb = 0;
};

std::optional<std::string> ort_missing() {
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

std::optional<OrtRun> run_ort(int threads) {
  static std::map<int, std::optional<OrtRun>> runs;
  if (const auto found = runs.find(threads); found != runs.end()) return found->second;
  auto& s = setup();
  const auto onnx_path = s.dir / "model.onnx";
  if (!std::filesystem::exists(onnx_path)) {
    const std::string build = "cd '" + kScripts.string() + "' && /usr/bin/python3 onnx_graph.py '" +
                              (s.dir / "config.json").string() + "' '" + (s.dir / "model.safetensors").string() +
                              "' '" + onnx_path.string() + "'";
    if (std::system(build.c_str()) != 0) return runs[threads] = std::nullopt;
  }
  // One node run per input: its session load, its repeats and its memory.
  OrtRun run;
  for (const bool chunks : {true, false}) {
    nlohmann::json job = {{"model", onnx_path.string()}, {"threads", threads}, {"repeat", kOrtRepeats}};
    job["batches"] = {chunks ? s.chunks : s.query};
    std::ofstream(s.dir / "job.json", std::ios::trunc) << job.dump();
    const std::string command = "node '" + (kScripts / "ort_run.js").string() + "' '" + (s.dir / "job.json").string() +
                                "' > '" + (s.dir / "ort.json").string() + "'";
    if (std::system(command.c_str()) != 0) return runs[threads] = std::nullopt;
    std::ifstream out(s.dir / "ort.json");
    const auto result = nlohmann::json::parse(out);
    for (const auto& ms : result["times_ms"]) (chunks ? run.chunk_ms : run.query_ms).push_back(ms);
    if (chunks) {
      run.load_ms = result["load_ms"];
      run.rss_mb = result["rss_mb"];
    }
  }
  return runs[threads] = run;
}

void run_baseline(benchmark::State& state, bool chunks) {
  if (const auto missing = ort_missing()) {
    state.SkipWithError(("ONNX Runtime baseline not run: " + *missing).c_str());
    for (auto _ : state) {
    }
    return;
  }
  const int threads = static_cast<int>(state.range(0));
  const auto run = run_ort(threads);
  if (!run.has_value()) {
    state.SkipWithError("ONNX Runtime baseline failed to run");
    for (auto _ : state) {
    }
    return;
  }
  const auto& times = chunks ? run->chunk_ms : run->query_ms;
  std::size_t i = 0;
  for (auto _ : state) state.SetIterationTime(times[i++ % times.size()] / 1000.0);
  const std::size_t texts = chunks ? 8 : 1;
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(texts));
  double total_ms = 0;
  for (const double ms : times) total_ms += ms;
  const double ort_seconds = total_ms / 1000.0 / static_cast<double>(times.size());
  const auto ours = our_seconds().find(std::string(chunks ? "chunks" : "query") + "/" + std::to_string(threads));
  if (ours != our_seconds().end()) state.counters["ours_faster_by"] = ort_seconds / ours->second;
  state.counters["load_ms"] = run->load_ms;
  state.counters["rss_mb"] = run->rss_mb;
}

void BM_OrtChunks(benchmark::State& state) { run_baseline(state, true); }
void BM_OrtQuery(benchmark::State& state) { run_baseline(state, false); }
BENCHMARK(BM_OrtChunks)
    ->Arg(1)
    ->Arg(all_cores())
    ->UseManualTime()
    ->Iterations(kOrtRepeats)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OrtQuery)
    ->Arg(1)
    ->Arg(all_cores())
    ->UseManualTime()
    ->Iterations(kOrtRepeats)
    ->Unit(benchmark::kMillisecond);

}  // namespace
