#pragma once

// The text the sentence-embedding model sees for a note, and its cut into chunks.
//
// prepare_embedding_text keeps the words a reader sees in a note's title and Markdown body and drops
// what only the editor needs (placeholder titles, heading, quote, list and task marks, block-marker
// lines, link targets, emphasis and table marks, web addresses, embedded data, attachment references,
// separator runs). chunk_embedding_text cuts that text into at most kMaxChunks chunks of at most
// kMaxChunkChars characters. The indexer uses both; the assistant uses the prepared text alone.
//
// Every length here counts Unicode scalar values, never bytes. Any change to these rules changes the
// stored vectors, so it must come with a new kEmbeddingModelId (semantic/index_db.h).
//
// Pure functions of their arguments, no failure; any thread. Input that is not well-formed UTF-8 is
// read with U+FFFD in place of each ill-formed sequence, so the results are always well-formed.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace cairn::semantic {

inline constexpr std::size_t kMaxChunkChars = 420;
inline constexpr std::size_t kMaxChunks = 8;

// Pieces joined by "\n\n": first the trimmed title unless it is blank or a placeholder ("untitled",
// "ny note", "ny tegning" in any case), then one piece per paragraph of the body, its cleaned lines
// joined by one blank. No piece is empty; the empty text when nothing is left.
std::string prepare_embedding_text(std::string_view title, std::string_view content);

// 0 to kMaxChunks chunks in text order, each 1 to kMaxChunkChars characters, trimmed, made of pieces
// of the text's paragraphs joined by "\n\n". Text past the eighth chunk is not used.
std::vector<std::string> chunk_embedding_text(std::string_view text);

// ---- Steps of prepare_embedding_text, for callers that need one of them alone ----

// One body line that is neither blank nor a block marker (":::"), cleaned: heading, quote, list and
// task marks removed, links replaced by their text, marks blanked, tokens filtered and joined by one
// blank. The empty text when no token is left.
std::string clean_embedding_line(std::string_view line);

// Every backquote, "|", "~" and "*" replaced by a blank.
std::string blank_markdown_marks(std::string text);

// The tokens of a text in order: the runs between White_Space characters, never empty. The text must
// outlive the iterator and the views it hands out.
class EmbeddingTokens {
 public:
  explicit EmbeddingTokens(std::string_view text) : text_(text) {}

  std::optional<std::string_view> next();

 private:
  std::string_view text_;
  std::size_t offset_ = 0;  // byte offset of the first character not yet read
};

// The next token that the embedding keeps, without its leading "#" characters, or none when the
// tokens run out. Dropped: web addresses and embedded data ("http://", "https://", "www.", "data:" at
// the start, in any case), attachment references ("cairn-asset" anywhere, in any case), tokens of more
// than 40 characters, separator runs (3 or more of "-", ".", ":", "=", "_") and runs of "#" alone.
std::optional<std::string_view> next_embedding_token(EmbeddingTokens& tokens);

}  // namespace cairn::semantic
