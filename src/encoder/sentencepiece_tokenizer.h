#pragma once

// The sentence encoder's tokenizer: a SentencePiece model with the XLM-R id layout, where `<s>` is 0,
// `<pad>` 1, `</s>` 2 and `<unk>` 3, and every other SentencePiece id is shifted up by one. A text
// becomes `<s>` pieces `</s>`. Owns the loaded model; move-only; encode() may run on any thread.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace sentencepiece {
class SentencePieceProcessor;
}

namespace cairn::encoder {

inline constexpr std::int32_t kBeginTokenId = 0;
inline constexpr std::int32_t kPadTokenId = 1;
inline constexpr std::int32_t kEndTokenId = 2;
inline constexpr std::int32_t kUnknownTokenId = 3;

class SentencePieceTokenizer {
 public:
  // Fails with "could not read the file" or "not a SentencePiece model"; callers name the file, which
  // may be a download's temporary name.
  static Result<SentencePieceTokenizer> load(const std::filesystem::path& path);

  SentencePieceTokenizer(SentencePieceTokenizer&&) noexcept;
  SentencePieceTokenizer& operator=(SentencePieceTokenizer&&) noexcept;
  ~SentencePieceTokenizer();

  // `<s>`, the text's first max_tokens - 2 pieces, `</s>`; max_tokens is at least 2.
  Result<std::vector<std::int32_t>> encode(std::string_view text, std::size_t max_tokens) const;

  // One more than the largest id encode() can give.
  std::size_t id_count() const;

 private:
  explicit SentencePieceTokenizer(std::unique_ptr<sentencepiece::SentencePieceProcessor> processor);

  std::unique_ptr<sentencepiece::SentencePieceProcessor> processor_;
};

}  // namespace cairn::encoder
