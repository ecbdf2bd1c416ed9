#include "semantic/keyword_snippet.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <vector>

namespace cairn::semantic {
namespace {

constexpr const char* kFunctionName = "keyword_snippet";
constexpr int kContentColumn = 1;
constexpr int kWindowTokens = 18;
constexpr std::string_view kEllipsis = "…";
// A window gains much for each phrase of the query it holds and little for a phrase's further hits, so
// that a window with more of the query beats one that repeats a word.
constexpr int kNewPhraseScore = 1000;
constexpr int kRepeatedPhraseScore = 1;
// A window that begins a sentence before its hit is preferred to one that cuts the sentence, the first
// sentence of the text a little more.
constexpr int kTextStartBonus = 120;
constexpr int kSentenceStartBonus = 100;

// A hit of the content column.
struct Hit {
  int token = 0;  // position of the phrase's first token
  int phrase = 0;
  int sentence_start = -1;  // the last token at or before `token` that begins a sentence; -1: none
};

// The hits of the content column in token order (the order in which the full-text index hands them
// out), and the size of each phrase in tokens.
struct ColumnHits {
  std::vector<Hit> hits;
  std::vector<int> phrase_tokens;
};

int read_hits(const Fts5ExtensionApi& api, Fts5Context* fts, ColumnHits& column) {
  int count = 0;
  if (const int rc = api.xInstCount(fts, &count); rc != SQLITE_OK) return rc;
  const int phrases = api.xPhraseCount(fts);
  column.phrase_tokens.resize(static_cast<std::size_t>(std::max(phrases, 0)));
  for (int phrase = 0; phrase < phrases; ++phrase) {
    column.phrase_tokens[static_cast<std::size_t>(phrase)] = api.xPhraseSize(fts, phrase);
  }
  for (int index = 0; index < count; ++index) {
    int phrase = 0;
    int column_index = 0;
    int token = 0;
    if (const int rc = api.xInst(fts, index, &phrase, &column_index, &token); rc != SQLITE_OK) return rc;
    if (column_index == kContentColumn) column.hits.push_back(Hit{token, phrase});
  }
  return SQLITE_OK;
}

bool is_sentence_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Besides the text's first token, a token begins a sentence when white space, and before it "." or ":",
// come right before it.
bool follows_sentence_end(std::string_view text, std::size_t token_begin) {
  std::size_t before = token_begin;
  while (before > 0 && is_sentence_space(text[before - 1])) --before;
  return before < token_begin && before > 0 && (text[before - 1] == '.' || text[before - 1] == ':');
}

// One pass over the tokens that gives each hit the sentence start before it.
struct SentenceScan {
  std::string_view text;
  std::vector<Hit>& hits;
  std::size_t next_hit = 0;
  int position = 0;
  int last_start = -1;

  void hand_out_until(std::int64_t token) {
    for (; next_hit < hits.size() && hits[next_hit].token < token; ++next_hit) {
      hits[next_hit].sentence_start = last_start;
    }
  }
};

int scan_token(void* context, int flags, const char*, int, int begin, int) {
  if ((flags & FTS5_TOKEN_COLOCATED) != 0) return SQLITE_OK;
  auto& scan = *static_cast<SentenceScan*>(context);
  const int position = scan.position++;
  if (position == 0 || follows_sentence_end(scan.text, static_cast<std::size_t>(begin))) {
    scan.hand_out_until(position);
    scan.last_start = position;
  }
  return SQLITE_OK;
}

// The hits whose first token lies in a window of kWindowTokens tokens. Windows are visited from left to
// right, so that each hit enters and leaves once.
class HitWindow {
 public:
  explicit HitWindow(const ColumnHits& column) : column_(column), held_(column.phrase_tokens.size(), 0) {}

  void move_to(int first_token) {
    const std::vector<Hit>& hits = column_.hits;
    const std::int64_t end_token = std::int64_t{first_token} + kWindowTokens;
    for (; end_ < hits.size() && hits[end_].token < end_token; ++end_) {
      if (held_[static_cast<std::size_t>(hits[end_].phrase)]++ == 0) ++phrases_held_;
    }
    for (; begin_ < end_ && hits[begin_].token < first_token; ++begin_) {
      if (--held_[static_cast<std::size_t>(hits[begin_].phrase)] == 0) --phrases_held_;
    }
  }

  int score() const {
    const int repeated = static_cast<int>(end_ - begin_) - phrases_held_;
    return phrases_held_ * kNewPhraseScore + repeated * kRepeatedPhraseScore;
  }

  // A window of the same size with the hits in its middle, kept inside the column. Only for a window
  // that starts at a hit.
  int centred_start(int column_tokens) const {
    const Hit& first = column_.hits[begin_];
    const Hit& last = column_.hits[end_ - 1];
    const std::int64_t after_last =
        std::int64_t{last.token} + column_.phrase_tokens[static_cast<std::size_t>(last.phrase)];
    std::int64_t start = first.token - (kWindowTokens - (after_last - first.token)) / 2;
    if (start + kWindowTokens > column_tokens) start = column_tokens - kWindowTokens;
    return static_cast<int>(std::max<std::int64_t>(start, 0));
  }

 private:
  const ColumnHits& column_;
  std::vector<int> held_;  // hits in the window, by phrase
  std::size_t begin_ = 0;
  std::size_t end_ = 0;
  int phrases_held_ = 0;
};

// The first token of the best window. Each hit offers the window that starts at it, moved to centre
// its hits, and then the window that starts at the beginning of its sentence; the first of the best
// scores wins. Without a hit the text's start is shown.
int best_window_start(const ColumnHits& column, int column_tokens) {
  HitWindow at_hit(column);
  HitWindow at_sentence(column);
  int best_score = 0;
  int best_start = 0;
  for (const Hit& hit : column.hits) {
    at_hit.move_to(hit.token);
    if (at_hit.score() > best_score) {
      best_score = at_hit.score();
      best_start = at_hit.centred_start(column_tokens);
    }
    // Sentence starts never go back from one hit to the next, so this window too only moves right.
    if (column_tokens > kWindowTokens && hit.sentence_start >= 0 && hit.sentence_start < hit.token) {
      at_sentence.move_to(hit.sentence_start);
      const int score = at_sentence.score() + (hit.sentence_start == 0 ? kTextStartBonus : kSentenceStartBonus);
      if (score > best_score) {
        best_score = score;
        best_start = hit.sentence_start;
      }
    }
  }
  return best_start;
}

// Runs of overlapping hits, as token ranges: the pieces in which the text is written.
struct HitRun {
  int first = -1;  // -1: no more runs
  int last = -1;
};

class HitRuns {
 public:
  explicit HitRuns(const ColumnHits& column) : column_(column) {}

  HitRun next() {
    const std::vector<Hit>& hits = column_.hits;
    if (next_ == hits.size()) return {};
    HitRun run{hits[next_].token, last_token(hits[next_])};
    for (++next_; next_ < hits.size() && hits[next_].token <= run.last; ++next_) {
      run.last = std::max(run.last, last_token(hits[next_]));
    }
    return run;
  }

 private:
  int last_token(const Hit& hit) const {
    return hit.token - 1 + column_.phrase_tokens[static_cast<std::size_t>(hit.phrase)];
  }

  const ColumnHits& column_;
  std::size_t next_ = 0;
};

// Writes the window's text: from its first token (from the text's start for a window at token 0) to
// its last one, in pieces that end at the starts and ends of hit runs, where marks would go.
struct SnippetWriter {
  SnippetWriter(std::string_view text, int first_token, const ColumnHits& column)
      : text(text), first_token(first_token), last_token(first_token + kWindowTokens - 1), runs(column) {
    // Runs that begin before the window are not the window's.
    do {
      run = runs.next();
    } while (run.first >= 0 && run.first < first_token);
  }

  // SQLite joins the pieces as C strings, so each piece ends at its first NUL byte.
  void write_to(std::size_t end) {
    if (end < written_to) return;
    const std::string_view piece = text.substr(written_to, end - written_to);
    snippet.append(piece.substr(0, piece.find('\0')));
    written_to = end;
  }

  std::string_view text;
  int first_token;
  int last_token;
  HitRuns runs;
  HitRun run;
  int position = 0;
  std::size_t written_to = 0;
  std::string snippet;
};

int write_token(void* context, int flags, const char*, int, int begin, int end) {
  if ((flags & FTS5_TOKEN_COLOCATED) != 0) return SQLITE_OK;
  auto& writer = *static_cast<SnippetWriter*>(context);
  const int position = writer.position++;
  if (position < writer.first_token || position > writer.last_token) return SQLITE_OK;
  try {
    if (position == writer.first_token && position > 0) writer.written_to = static_cast<std::size_t>(begin);
    if (position == writer.run.first) writer.write_to(static_cast<std::size_t>(begin));
    if (position == writer.run.last) {
      writer.write_to(static_cast<std::size_t>(end));
      writer.run = writer.runs.next();
    }
    if (position == writer.last_token) writer.write_to(static_cast<std::size_t>(end));
  } catch (const std::bad_alloc&) {
    return SQLITE_NOMEM;
  }
  return SQLITE_OK;
}

// The snippet of the current row; none when the column holds no text.
struct Snippet {
  bool has_text = false;
  std::string text;
};

int make_snippet(const Fts5ExtensionApi& api, Fts5Context* fts, Snippet& out) {
  ColumnHits column;
  if (const int rc = read_hits(api, fts, column); rc != SQLITE_OK) return rc;
  const char* text_bytes = nullptr;
  int text_size = 0;
  if (const int rc = api.xColumnText(fts, kContentColumn, &text_bytes, &text_size); rc != SQLITE_OK) return rc;
  int column_tokens = 0;
  if (const int rc = api.xColumnSize(fts, kContentColumn, &column_tokens); rc != SQLITE_OK) return rc;
  for (const Hit& hit : column.hits) {
    if (hit.token > column_tokens) return SQLITE_CORRUPT_VTAB;
  }
  const std::string_view text =
      text_bytes == nullptr ? std::string_view() : std::string_view(text_bytes, static_cast<std::size_t>(text_size));

  if (!column.hits.empty() && text_bytes != nullptr) {
    SentenceScan scan{text, column.hits};
    if (const int rc = api.xTokenize(fts, text_bytes, text_size, &scan, &scan_token); rc != SQLITE_OK) return rc;
    scan.hand_out_until(std::numeric_limits<std::int64_t>::max());
  }
  const int first_token = best_window_start(column, column_tokens);
  if (text_bytes == nullptr) return SQLITE_OK;

  SnippetWriter writer(text, first_token, column);
  if (first_token > 0) writer.snippet.append(kEllipsis);
  if (const int rc = api.xTokenize(fts, text_bytes, text_size, &writer, &write_token); rc != SQLITE_OK) return rc;
  if (writer.last_token >= column_tokens - 1) {
    writer.write_to(text.size());
  } else {
    writer.snippet.append(kEllipsis);
  }
  out.has_text = true;
  out.text = std::move(writer.snippet);
  return SQLITE_OK;
}

void keyword_snippet(const Fts5ExtensionApi* api, Fts5Context* fts, sqlite3_context* result, int argument_count,
                     sqlite3_value**) {
  if (argument_count != 0) {
    sqlite3_result_error(result, "keyword_snippet() takes the table and nothing else", -1);
    return;
  }
  try {
    Snippet snippet;
    if (const int rc = make_snippet(*api, fts, snippet); rc != SQLITE_OK) {
      sqlite3_result_error_code(result, rc);
    } else if (snippet.has_text) {
      sqlite3_result_text64(result, snippet.text.data(), snippet.text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
    } else {
      sqlite3_result_null(result);
    }
  } catch (const std::bad_alloc&) {
    sqlite3_result_error_nomem(result);
  }
}

}  // namespace

Result<void> register_keyword_snippet(sqlite::Connection& db) {
  sqlite3_stmt* raw = nullptr;
  if (sqlite3_prepare_v2(db.get(), "SELECT fts5(?1)", -1, &raw, nullptr) != SQLITE_OK) {
    return Error{db.error_text()};
  }
  const std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt*)> statement(raw, &sqlite3_finalize);
  fts5_api* fts = nullptr;
  if (sqlite3_bind_pointer(raw, 1, &fts, "fts5_api_ptr", nullptr) != SQLITE_OK) return Error{db.error_text()};
  if (sqlite3_step(raw) != SQLITE_ROW) return Error{db.error_text()};
  if (fts == nullptr || fts->iVersion < 2) return Error{"this SQLite has no full-text extension to register with"};
  if (const int rc = fts->xCreateFunction(fts, kFunctionName, nullptr, &keyword_snippet, nullptr); rc != SQLITE_OK) {
    return Error{sqlite3_errstr(rc)};
  }
  return {};
}

}  // namespace cairn::semantic
