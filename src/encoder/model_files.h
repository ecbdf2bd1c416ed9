#pragma once

// The sentence-embedding model's files in the model cache folder, one sub-folder per model and revision
// ("<cache>/paraphrase-multilingual-MiniLM-L12-v2/main"). Files that are missing are fetched from the
// model hub, each written to a temporary file of its own ("<name>.tmp-<random>") and renamed only when
// it has arrived whole and passes its check, so neither an interrupted download nor a page that a
// network portal answered in its place is ever taken for a model file. A file in the cache that fails the same check is
// removed and fetched again in the same call. When every file is present and passes, the network is never touched.
// Blocking; one caller at a time per cache folder (the semantic worker).

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/result.h"

namespace cairn::encoder {

inline constexpr std::string_view kModelHubBaseUrl =
    "https://huggingface.co/sentence-transformers/paraphrase-multilingual-MiniLM-L12-v2/resolve/main/";
inline constexpr std::string_view kModelConfigFile = "config.json";
inline constexpr std::string_view kModelWeightsFile = "model.safetensors";
inline constexpr std::string_view kModelTokenizerFile = "sentencepiece.bpe.model";

// Where the files come from and where they go in the cache. The base address is a setting: https to
// the hub, or plain http to a loopback address for tests.
struct ModelSource {
  std::string base_url{kModelHubBaseUrl};
  std::string model_name = "paraphrase-multilingual-MiniLM-L12-v2";
  std::string revision = "main";
  // For each file, connecting and reading it whole; the weights are several hundred megabytes.
  std::chrono::milliseconds time_limit_per_file = std::chrono::minutes(30);
  // When set, a download in progress is abandoned within about a second of it becoming true.
  const std::atomic<bool>* stopping = nullptr;
};

std::filesystem::path model_folder(const std::filesystem::path& cache_folder, const ModelSource& source);

// The model's folder once all three files are in it and pass their checks. Fails with e.g.
// "could not download model.safetensors: HTTP status 404",
// "could not download config.json: Timeout was reached",
// "could not download config.json: the model configuration is not valid JSON",
// "could not remove a damaged sentencepiece.bpe.model from the model cache: Permission denied" or
// "model hub address refused: only https addresses are accepted".
Result<std::filesystem::path> ensure_model_files(const std::filesystem::path& cache_folder, const ModelSource& source);

// Whether the file at `path` can serve as the model file `name` (one of the three above), by the same
// readers that load it: the configuration parses and has every field the encoder needs, the tokenizer
// loads, and the weights' header is valid and describes exactly the file's size. The weights' tensor
// data is not read. Fails with the reader's text, which does not name the file, e.g.
// "missing field `vocab_size`".
Result<void> check_model_file(std::string_view name, const std::filesystem::path& path);

}  // namespace cairn::encoder
