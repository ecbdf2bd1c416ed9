#pragma once

// The sentence encoder behind the embedding model, apart from the rest of the application because
// oneDNN, OpenMP, OpenCL's loader and SentencePiece are only needed once a model is loaded, and a start
// should not pay for loading and binding them. default_embedding_factory() forwards to it; the program
// loads it from its embedded encoder module on first use, and tests and benchmarks link it in. Called
// by the semantic worker thread.

#include <cstddef>
#include <filesystem>
#include <memory>

#include "base/result.h"
#include "encoder/model_files.h"
#include "semantic/embedding_model.h"

namespace cairn::semantic {

struct SentenceEncoderModule {
  // Fetches the model files from `source` into the cache folder when they are missing, then loads them.
  Result<std::unique_ptr<EmbeddingModel>> (*load_model)(const std::filesystem::path& cache_folder,
                                                        const platform::ModelSource& source,
                                                        std::size_t max_input_tokens);
};

// The table, or why it could not be loaded ("could not load the sentence encoder: <reason>"). The
// module is loaded once, by the first caller; a failure is kept and given to every later caller.
Result<const SentenceEncoderModule*> sentence_encoder_module();

}  // namespace cairn::semantic

// The table as the module defines it, under a name the loader can look up.
extern "C" const cairn::semantic::SentenceEncoderModule cairn_sentence_encoder_module;
