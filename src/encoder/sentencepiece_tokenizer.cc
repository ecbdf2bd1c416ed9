/*
 * Loads a SentencePiece model from its serialized bytes and maps its piece ids to the encoder's
 * ids. The processor does the splitting; encode() cuts the result, shifts the ids and adds the
 * begin and end tokens.
 */
#include "encoder/sentencepiece_tokenizer.h"

#include <sentencepiece_processor.h>

#include <fstream>
#include <iterator>
#include <string>

namespace cairn::encoder {

SentencePieceTokenizer::SentencePieceTokenizer(std::unique_ptr<sentencepiece::SentencePieceProcessor> processor)
    : processor_(std::move(processor)) {}
// Defined here, where the processor's type is complete; the header only forward-declares it, and
// unique_ptr needs the full type to delete it.
SentencePieceTokenizer::SentencePieceTokenizer(SentencePieceTokenizer&&) noexcept = default;
SentencePieceTokenizer& SentencePieceTokenizer::operator=(SentencePieceTokenizer&&) noexcept = default;
SentencePieceTokenizer::~SentencePieceTokenizer() = default;

Result<SentencePieceTokenizer> SentencePieceTokenizer::load(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return Error{"could not read the file"};
  const std::string bytes{std::istreambuf_iterator<char>(file), {}};
  if (file.bad()) return Error{"could not read the file"};
  // The library's own texts carry its source locations; ours say what the user can act on.
  auto processor = std::make_unique<sentencepiece::SentencePieceProcessor>();
  if (!processor->LoadFromSerializedProto(bytes).ok()) return Error{"not a SentencePiece model"};
  return SentencePieceTokenizer(std::move(processor));
}

Result<std::vector<std::int32_t>> SentencePieceTokenizer::encode(std::string_view text, std::size_t max_tokens) const {
  std::vector<int> pieces;
  const auto status = processor_->Encode(std::string(text), &pieces);
  if (!status.ok()) return Error{std::string("the text could not be tokenized: ") + status.message()};
  // The test for less than 2 keeps the unsigned subtraction from wrapping. With a limit of 8, 10
  // pieces are cut to 6, giving 8 ids.
  const std::size_t kept = std::min(pieces.size(), max_tokens < 2 ? 0 : max_tokens - 2);
  std::vector<std::int32_t> ids;
  ids.reserve(kept + 2);
  ids.push_back(kBeginTokenId);
  for (std::size_t i = 0; i < kept; ++i) {
    // The unknown test needs the unshifted id. Shifted like the rest, an unknown piece with id 0
    // would become 1, the padding id.
    ids.push_back(processor_->IsUnknown(pieces[i]) ? kUnknownTokenId : static_cast<std::int32_t>(pieces[i] + 1));
  }
  ids.push_back(kEndTokenId);
  return ids;
}

// With 1000 pieces the largest piece id is 999, which shifts to 1000, so the count is 1001.
std::size_t SentencePieceTokenizer::id_count() const {
  return static_cast<std::size_t>(processor_->GetPieceSize()) + 1;
}

}  // namespace cairn::encoder
