#include "semantic/embed_text.h"

#include <algorithm>
#include <array>
#include <utility>

#include "base/text.h"

namespace cairn::semantic {
namespace {

constexpr std::array<std::string_view, 3> kPlaceholderTitles = {"untitled", "ny note", "ny tegning"};
constexpr std::string_view kPieceSeparator = "\n\n";
constexpr std::size_t kPieceSeparatorChars = 2;
constexpr std::string_view kBlockMarker = ":::";
constexpr std::string_view kWikilinkMarker = "wikilink";
constexpr std::size_t kMaxHeadingLevel = 6;
constexpr std::size_t kMaxEmbeddingTokenChars = 40;
constexpr std::size_t kMinSeparatorRunChars = 3;
constexpr std::array<std::string_view, 4> kDroppedTokenPrefixes = {"http://", "https://", "www.", "data:"};
constexpr std::string_view kAttachmentReference = "cairn-asset";

// A piece that runs past kMaxChunkChars is cut after a sentence end if one ends at least this many
// characters in, else at white space at least kMinWhiteSpaceCutChars in, else hard at the limit; so a
// piece keeps whole sentences or words without shrinking far below the limit.
constexpr std::size_t kMinSentenceCutChars = 295;
constexpr std::size_t kMinWhiteSpaceCutChars = 294;

constexpr std::size_t kNotFound = std::string_view::npos;

// The text itself when it is well-formed UTF-8, else a copy in `storage` with U+FFFD in place of each
// ill-formed sequence, so that every later cut and every result stays well-formed.
std::string_view well_formed(std::string_view text, std::string& storage) {
  if (is_valid_utf8(text)) return text;
  storage.reserve(text.size());
  for (std::size_t offset = 0; offset < text.size();) append_utf8(storage, decode_next(text, offset));
  return storage;
}

bool is_placeholder_title(std::string_view trimmed_title) {
  const std::string lower = to_lower(trimmed_title);
  return std::find(kPlaceholderTitles.begin(), kPlaceholderTitles.end(), lower) != kPlaceholderTitles.end();
}

bool is_ascii(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

bool is_separator_char(char c) { return c == '-' || c == '.' || c == ':' || c == '=' || c == '_'; }

bool has_dropped_pattern(std::string_view lower) {
  for (const std::string_view prefix : kDroppedTokenPrefixes) {
    if (lower.starts_with(prefix)) return true;
  }
  return lower.find(kAttachmentReference) != kNotFound;
}

// The tests are independent (any one drops the token), so the cheap ones go first and only tokens of
// at most kMaxEmbeddingTokenChars characters are lower-cased.
bool is_dropped_token(std::string_view token) {
  // A character takes at least one byte, so only a longer token needs counting.
  if (token.size() > kMaxEmbeddingTokenChars && count_chars(token) > kMaxEmbeddingTokenChars) return true;
  // These characters are ASCII, so a run of them has as many characters as bytes.
  if (token.size() >= kMinSeparatorRunChars && std::all_of(token.begin(), token.end(), is_separator_char)) return true;
  if (token.find_first_not_of('#') == kNotFound) return true;
  if (!is_ascii(token)) return has_dropped_pattern(to_lower(token));
  // Full lower-casing of ASCII text only maps A-Z; such a token has at most kMaxEmbeddingTokenChars
  // bytes here, so it is lower-cased on the stack.
  std::array<char, kMaxEmbeddingTokenChars> lower;
  std::transform(token.begin(), token.end(), lower.begin(),
                 [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
  return has_dropped_pattern(std::string_view(lower.data(), token.size()));
}

// "\[\[" -> "[[" and "\]\]" -> "]]", each occurrence from left to right. Neither pattern spans a line
// end, so replacing line by line gives the same text as replacing in the whole body.
std::string_view unescape_brackets(std::string_view line, std::string& storage) {
  constexpr std::string_view kEscapedOpen = "\\[\\[";
  constexpr std::string_view kEscapedClose = "\\]\\]";
  if (line.find(kEscapedOpen) == kNotFound && line.find(kEscapedClose) == kNotFound) return line;
  storage.clear();
  for (std::size_t i = 0; i < line.size();) {
    const std::string_view rest = line.substr(i);
    if (rest.starts_with(kEscapedOpen)) {
      storage += "[[";
      i += kEscapedOpen.size();
    } else if (rest.starts_with(kEscapedClose)) {
      storage += "]]";
      i += kEscapedClose.size();
    } else {
      storage += line[i++];
    }
  }
  return storage;
}

std::string_view strip_heading_mark(std::string_view line) {
  const std::size_t level = std::min(line.find_first_not_of('#'), line.size());
  if (level < 1 || level > kMaxHeadingLevel || level == line.size() || line[level] != ' ') return line;
  return trim_start(line.substr(level));
}

std::string_view strip_quote_marks(std::string_view line) {
  while (line.starts_with('>')) line = trim_start(line.substr(1));
  return line;
}

std::string_view strip_list_mark(std::string_view line) {
  if (line.starts_with("- ") || line.starts_with("* ") || line.starts_with("+ ")) return trim_start(line.substr(2));
  const std::size_t digits = std::min(line.find_first_not_of("0123456789"), line.size());
  if (digits == 0) return line;
  const std::string_view after = line.substr(digits);
  if (after.starts_with(". ") || after.starts_with(") ")) return trim_start(after.substr(2));
  return line;
}

std::string_view strip_task_box(std::string_view line) {
  if (line.starts_with("[ ] ") || line.starts_with("[x] ") || line.starts_with("[X] ")) {
    return trim_start(line.substr(4));
  }
  return line;
}

// The first occurrence of a needle at or after a position, for a scan whose positions never move
// back: the last answer is reused while it still lies ahead, so a line full of unclosed brackets is
// searched once, not once per bracket.
class NextOccurrence {
 public:
  NextOccurrence(std::string_view text, std::string_view needle) : text_(text), needle_(needle) {}

  std::size_t at_or_after(std::size_t from) {
    const bool reusable = searched_ && from >= from_ && (found_ == kNotFound || found_ >= from);
    if (!reusable) {
      found_ = text_.find(needle_, from);
      from_ = from;
      searched_ = true;
    }
    return found_;
  }

 private:
  std::string_view text_;
  std::string_view needle_;
  bool searched_ = false;
  std::size_t from_ = 0;
  std::size_t found_ = kNotFound;
};

// Wiki links "[[target|alias]]" become the trimmed target; Markdown links "[text](url)" and images
// "![text](url)" become their text. Brackets that open no link stay as they are. The delimiters are
// ASCII, so byte positions never fall inside a character.
std::string replace_links(std::string_view line) {
  std::string out;
  out.reserve(line.size());
  NextOccurrence wiki_close(line, "]]");
  NextOccurrence text_close(line, "]");
  NextOccurrence target_close(line, ")");
  std::size_t i = 0;
  while (i < line.size()) {
    // Everything up to the next bracket or "!" is copied as it is.
    const auto special = std::find_if(line.begin() + i, line.end(), [](char c) { return c == '[' || c == '!'; });
    const auto special_at = static_cast<std::size_t>(special - line.begin());
    out += line.substr(i, special_at - i);
    i = special_at;
    if (i == line.size()) break;
    const char c = line[i];
    if (line.substr(i).starts_with("[[")) {
      const std::size_t close = wiki_close.at_or_after(i + 2);
      if (close != kNotFound) {
        const std::string_view inner = line.substr(i + 2, close - i - 2);
        out += trim_white_space(inner.substr(0, inner.find('|')));
        i = close + 2;
        continue;
      }
      // Without a closing "]]" the first "[" may still open a Markdown link at the second one.
    }
    const bool image = line.substr(i).starts_with("![");
    if (c == '[' || image) {
      const std::size_t text_start = i + (image ? 2 : 1);
      const std::size_t text_end = text_close.at_or_after(text_start);
      if (text_end != kNotFound && text_end + 1 < line.size() && line[text_end + 1] == '(') {
        const std::size_t target_end = target_close.at_or_after(text_end + 2);
        if (target_end != kNotFound) {
          out += line.substr(text_start, text_end - text_start);
          i = target_end + 1;
          continue;
        }
      }
    }
    out += c;
    ++i;
  }
  return out;
}

// The link title of a block-marker line `:::wikilink "Title"` (or with single quotes), given the
// text after ":::"; none for every other marker, an unclosed quote or an empty title.
std::optional<std::string_view> wikilink_title(std::string_view marker) {
  std::string_view rest = trim_white_space(marker);
  if (!rest.starts_with(kWikilinkMarker)) return std::nullopt;
  rest = trim_start(rest.substr(kWikilinkMarker.size()));
  if (rest.empty() || (rest.front() != '"' && rest.front() != '\'')) return std::nullopt;
  const std::size_t close = rest.find(rest.front(), 1);
  if (close == kNotFound) return std::nullopt;
  const std::string_view title = trim_white_space(rest.substr(1, close - 1));
  if (title.empty()) return std::nullopt;
  return title;
}

// Builds the embedding text piece by piece. The lines of the open paragraph are written straight into
// the text, so a long body is never held twice.
class PieceWriter {
 public:
  void add_piece(std::string_view piece) {
    flush_paragraph();
    start_piece();
    text_ += piece;
  }

  void add_paragraph_line(std::string_view line) {
    if (paragraph_open_) {
      text_ += ' ';
    } else {
      start_piece();
      paragraph_open_ = true;
    }
    text_ += line;
  }

  // Ends the open paragraph, if any: the next line starts a new piece.
  void flush_paragraph() { paragraph_open_ = false; }

  std::string take() && { return std::move(text_); }

 private:
  void start_piece() {
    if (!text_.empty()) text_ += kPieceSeparator;
  }

  std::string text_;
  bool paragraph_open_ = false;
};

void read_body_line(std::string_view raw_line, PieceWriter& writer) {
  const std::string_view line = trim_white_space(raw_line);
  if (line.empty()) {
    writer.flush_paragraph();
    return;
  }
  // A block marker never ends the paragraph; only a wiki link marker adds its title, as written.
  if (line.starts_with(kBlockMarker)) {
    if (const auto title = wikilink_title(line.substr(kBlockMarker.size()))) writer.add_paragraph_line(*title);
    return;
  }
  const std::string cleaned = clean_embedding_line(line);
  if (!cleaned.empty()) writer.add_paragraph_line(cleaned);
}

// Collects pieces into chunks: a piece joins the open chunk while the chunk stays within
// kMaxChunkChars, counting the separator; otherwise the open chunk is closed. Once kMaxChunks chunks
// are closed, further pieces are ignored.
class ChunkPacker {
 public:
  bool full() const { return chunks_.size() == kMaxChunks; }

  void add_piece(std::string_view piece) {
    if (piece.empty() || full()) return;
    const std::size_t piece_chars = count_chars(piece);
    if (!open_.empty() && open_chars_ + kPieceSeparatorChars + piece_chars <= kMaxChunkChars) {
      open_ += kPieceSeparator;
      open_ += piece;
      open_chars_ += kPieceSeparatorChars + piece_chars;
      return;
    }
    if (!open_.empty()) {
      chunks_.push_back(std::move(open_));
      if (full()) {
        open_.clear();
        return;
      }
    }
    open_ = std::string(piece);
    open_chars_ = piece_chars;
  }

  std::vector<std::string> finish() && {
    if (!full() && !open_.empty()) chunks_.push_back(std::move(open_));
    return std::move(chunks_);
  }

 private:
  std::vector<std::string> chunks_;
  std::string open_;
  std::size_t open_chars_ = 0;
};

bool is_sentence_end(char32_t c) { return c == U'.' || c == U'!' || c == U'?'; }

// Where to cut a window of kMaxChunkChars + 1 characters (the next piece's characters and the one
// after them): the index of the first character left for the next piece.
std::size_t cut_index(const std::array<char32_t, kMaxChunkChars + 1>& chars) {
  for (std::size_t m = kMaxChunkChars; m >= kMinSentenceCutChars; --m) {
    if (is_sentence_end(chars[m - 1]) && is_white_space(chars[m])) return m;
  }
  for (std::size_t m = kMaxChunkChars - 1; m >= kMinWhiteSpaceCutChars; --m) {
    if (is_white_space(chars[m])) return m;
  }
  return kMaxChunkChars;
}

// Cuts a trimmed paragraph into pieces of at most kMaxChunkChars characters and hands them to the
// packer. Only the window ahead is decoded, and cutting stops as soon as the packer is full, so a
// long paragraph costs no more than the chunks it yields.
void cut_paragraph(std::string_view paragraph, ChunkPacker& packer) {
  std::array<char32_t, kMaxChunkChars + 1> chars;
  std::array<std::size_t, kMaxChunkChars + 1> offsets;  // byte offset of each character in `chars`
  std::size_t start = 0;
  while (start < paragraph.size() && !packer.full()) {
    std::size_t count = 0;
    for (std::size_t at = start; count < chars.size() && at < paragraph.size(); ++count) {
      offsets[count] = at;
      chars[count] = decode_next(paragraph, at);
    }
    if (count <= kMaxChunkChars) {
      packer.add_piece(trim_white_space(paragraph.substr(start)));
      return;
    }
    const std::size_t end = offsets[cut_index(chars)];
    packer.add_piece(trim_white_space(paragraph.substr(start, end - start)));
    start = end;
  }
}

}  // namespace

std::optional<std::string_view> EmbeddingTokens::next() {
  std::size_t token_start = kNotFound;
  while (offset_ < text_.size()) {
    const std::size_t at = offset_;
    if (!is_white_space(decode_next(text_, offset_))) {
      if (token_start == kNotFound) token_start = at;
    } else if (token_start != kNotFound) {
      return text_.substr(token_start, at - token_start);
    }
  }
  if (token_start == kNotFound) return std::nullopt;
  return text_.substr(token_start);
}

std::optional<std::string_view> next_embedding_token(EmbeddingTokens& tokens) {
  while (const auto token = tokens.next()) {
    if (!is_dropped_token(*token)) return token->substr(token->find_first_not_of('#'));
  }
  return std::nullopt;
}

std::string blank_markdown_marks(std::string text) {
  std::replace_if(
      text.begin(), text.end(), [](char c) { return c == '`' || c == '|' || c == '~' || c == '*'; }, ' ');
  return text;
}

std::string clean_embedding_line(std::string_view line) {
  std::string_view marks_stripped = trim_white_space(line);
  marks_stripped = strip_heading_mark(marks_stripped);
  marks_stripped = strip_quote_marks(marks_stripped);
  marks_stripped = strip_list_mark(marks_stripped);
  marks_stripped = strip_task_box(marks_stripped);
  const std::string plain = blank_markdown_marks(replace_links(marks_stripped));

  std::string cleaned;
  EmbeddingTokens tokens(plain);
  while (const auto token = next_embedding_token(tokens)) {
    if (!cleaned.empty()) cleaned += ' ';
    cleaned += *token;
  }
  return cleaned;
}

std::string prepare_embedding_text(std::string_view title, std::string_view content) {
  std::string title_storage;
  std::string content_storage;
  title = trim_white_space(well_formed(title, title_storage));
  content = well_formed(content, content_storage);

  PieceWriter writer;
  if (!title.empty() && !is_placeholder_title(title)) writer.add_piece(title);

  std::string line_storage;
  for (std::size_t from = 0; from <= content.size();) {
    const std::size_t end = std::min(content.find('\n', from), content.size());
    std::string_view line = content.substr(from, end - from);
    // A Windows line end "\r\n" counts as "\n".
    if (end < content.size() && line.ends_with('\r')) line.remove_suffix(1);
    read_body_line(unescape_brackets(line, line_storage), writer);
    from = end + 1;
  }
  writer.flush_paragraph();
  return std::move(writer).take();
}

std::vector<std::string> chunk_embedding_text(std::string_view text) {
  std::string storage;
  text = well_formed(text, storage);
  ChunkPacker packer;
  for (std::size_t from = 0; from <= text.size() && !packer.full();) {
    const std::size_t end = std::min(text.find(kPieceSeparator, from), text.size());
    cut_paragraph(trim_white_space(text.substr(from, end - from)), packer);
    from = end + kPieceSeparator.size();
  }
  return std::move(packer).finish();
}

}  // namespace cairn::semantic
