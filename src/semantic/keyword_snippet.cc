#include "semantic/keyword_snippet.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <limits>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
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
};

// The content column's hits of every phrase in token order, and at one token in phrase order: the
// order in which xInst numbers them. Read from the phrases' position lists in place, so that a row
// with many hits costs no copy of them (xInst would first build one).
class HitStream {
 public:
  // Fails with the code of xPhraseFirst.
  int start(const Fts5ExtensionApi& api, Fts5Context* fts) {
    api_ = &api;
    fts_ = fts;
    const int phrases = api.xPhraseCount(fts);
    cursors_.resize(static_cast<std::size_t>(std::max(phrases, 0)));
    for (std::size_t phrase = 0; phrase < cursors_.size(); ++phrase) {
      Cursor& cursor = cursors_[phrase];
      const int rc = api.xPhraseFirst(fts, static_cast<int>(phrase), &cursor.iter, &cursor.column, &cursor.token);
      if (rc != SQLITE_OK) return rc;
      while (cursor.column >= 0 && cursor.column < kContentColumn) {
        api.xPhraseNext(fts, &cursor.iter, &cursor.column, &cursor.token);
      }
    }
    find_next();
    return SQLITE_OK;
  }

  // The next hit, or null after the last.
  const Hit* peek() const { return next_.phrase >= 0 ? &next_ : nullptr; }

  void pop() {
    Cursor& cursor = cursors_[static_cast<std::size_t>(next_.phrase)];
    api_->xPhraseNext(fts_, &cursor.iter, &cursor.column, &cursor.token);
    find_next();
  }

 private:
  struct Cursor {
    Fts5PhraseIter iter{};
    int column = -1;
    int token = 0;
  };

  void find_next() {
    next_ = Hit{0, -1};
    for (std::size_t phrase = 0; phrase < cursors_.size(); ++phrase) {
      const Cursor& cursor = cursors_[phrase];
      if (cursor.column == kContentColumn && (next_.phrase < 0 || cursor.token < next_.token)) {
        next_ = Hit{cursor.token, static_cast<int>(phrase)};
      }
    }
  }

  const Fts5ExtensionApi* api_ = nullptr;
  Fts5Context* fts_ = nullptr;
  std::vector<Cursor> cursors_;  // by phrase
  Hit next_{0, -1};              // phrase -1: no more hits
};

// The size of each phrase of the query in tokens.
std::vector<int> phrase_sizes(const Fts5ExtensionApi& api, Fts5Context* fts) {
  std::vector<int> tokens(static_cast<std::size_t>(std::max(api.xPhraseCount(fts), 0)));
  for (std::size_t phrase = 0; phrase < tokens.size(); ++phrase) {
    tokens[phrase] = api.xPhraseSize(fts, static_cast<int>(phrase));
  }
  return tokens;
}

// The hits whose first token lies in a window of kWindowTokens tokens, for windows visited from left to
// right: each hit enters and leaves once, and the window holds at most kWindowTokens hits of a phrase.
class HitWindow {
 public:
  HitWindow(HitStream stream, const std::vector<int>& phrase_tokens)
      : stream_(std::move(stream)), phrase_tokens_(phrase_tokens), held_by_phrase_(phrase_tokens.size(), 0) {}

  void move_to(int first_token) {
    while (!held_.empty() && held_.front().token < first_token) {
      if (--held_by_phrase_[static_cast<std::size_t>(held_.front().phrase)] == 0) --phrases_held_;
      held_.pop_front();
      --hits_held_;
    }
    const std::int64_t end_token = std::int64_t{first_token} + kWindowTokens;
    for (const Hit* hit = stream_.peek(); hit != nullptr && hit->token < end_token; hit = stream_.peek()) {
      if (hit->token >= first_token) {
        held_.push_back(*hit);
        ++hits_held_;
        if (held_by_phrase_[static_cast<std::size_t>(hit->phrase)]++ == 0) ++phrases_held_;
      }
      stream_.pop();
    }
  }

  int score() const {
    const int repeated = hits_held_ - phrases_held_;
    return phrases_held_ * kNewPhraseScore + repeated * kRepeatedPhraseScore;
  }

  // A window of the same size with the hits in its middle, kept inside the column. Only for a window
  // that starts at a hit.
  int centred_start(int column_tokens) const {
    const Hit& first = held_.front();
    const Hit& last = held_.back();
    const std::int64_t after_last = std::int64_t{last.token} + phrase_tokens_[static_cast<std::size_t>(last.phrase)];
    std::int64_t start = first.token - (kWindowTokens - (after_last - first.token)) / 2;
    if (start + kWindowTokens > column_tokens) start = column_tokens - kWindowTokens;
    return static_cast<int>(std::max<std::int64_t>(start, 0));
  }

  // The first hit token after `token` (at or after the window's start); none after the last hit.
  std::optional<int> hit_token_after(int token) const {
    for (const Hit& hit : held_) {
      if (hit.token > token) return hit.token;
    }
    const Hit* next = stream_.peek();
    return next != nullptr ? std::optional<int>(next->token) : std::nullopt;
  }

 private:
  HitStream stream_;
  const std::vector<int>& phrase_tokens_;
  std::deque<Hit> held_;
  std::vector<int> held_by_phrase_;
  int hits_held_ = 0;  // held_.size(), which a deque works out each time
  int phrases_held_ = 0;
};

// Picks the first token of the best window, as the hits are met in token order. Each hit offers the
// window that starts at it, moved to centre its hits, and then the window that starts at the beginning
// of its sentence; the first of the best scores wins. Hits at one token offer the same windows, so
// each token is weighed once. Without a hit the text's start is shown.
class WindowChoice {
 public:
  WindowChoice(HitStream at_hit, HitStream at_sentence, const std::vector<int>& phrase_tokens, int column_tokens)
      : at_hit_(std::move(at_hit), phrase_tokens),
        at_sentence_(std::move(at_sentence), phrase_tokens),
        column_tokens_(column_tokens),
        next_token_(at_hit_.hit_token_after(-1)) {}

  // Weighs the hits before `end_token`, whose sentence begins at `sentence_start` (-1: no sentence
  // start is known). Fails as corrupt for a hit past the column's end.
  int weigh_until(std::int64_t end_token, int sentence_start) {
    for (; next_token_.has_value() && *next_token_ < end_token; next_token_ = at_hit_.hit_token_after(*next_token_)) {
      const int token = *next_token_;
      if (token >= column_tokens_) return SQLITE_CORRUPT_VTAB;
      at_hit_.move_to(token);
      if (const int score = at_hit_.score(); score > best_score_) {
        best_score_ = score;
        best_start_ = at_hit_.centred_start(column_tokens_);
      }
      // Sentence starts never go back from one hit to the next, so this window too only moves right.
      if (column_tokens_ > kWindowTokens && sentence_start >= 0 && sentence_start < token) {
        at_sentence_.move_to(sentence_start);
        const int bonus = sentence_start == 0 ? kTextStartBonus : kSentenceStartBonus;
        if (const int score = at_sentence_.score() + bonus; score > best_score_) {
          best_score_ = score;
          best_start_ = sentence_start;
        }
      }
    }
    return SQLITE_OK;
  }

  int best_start() const { return best_start_; }

 private:
  HitWindow at_hit_;
  HitWindow at_sentence_;
  int column_tokens_;
  std::optional<int> next_token_;  // of the next hit to weigh
  int best_score_ = 0;
  int best_start_ = 0;
};

bool is_sentence_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Besides the text's first token, a token begins a sentence when white space, and before it "." or ":",
// come right before it.
bool follows_sentence_end(std::string_view text, std::size_t token_begin) {
  std::size_t before = token_begin;
  while (before > 0 && is_sentence_space(text[before - 1])) --before;
  return before < token_begin && before > 0 && (text[before - 1] == '.' || text[before - 1] == ':');
}

// One pass over the tokens that weighs each hit once the start of its sentence is known, that is when
// the next sentence start or the end of the text is reached.
struct SentenceScan {
  std::string_view text;
  WindowChoice& choice;
  int position = 0;
  int last_start = -1;
};

int scan_token(void* context, int flags, const char*, int, int begin, int) {
  if ((flags & FTS5_TOKEN_COLOCATED) != 0) return SQLITE_OK;
  auto& scan = *static_cast<SentenceScan*>(context);
  const int position = scan.position++;
  if (position != 0 && !follows_sentence_end(scan.text, static_cast<std::size_t>(begin))) return SQLITE_OK;
  try {
    const int rc = scan.choice.weigh_until(position, scan.last_start);
    scan.last_start = position;
    return rc;
  } catch (const std::bad_alloc&) {
    return SQLITE_NOMEM;
  } catch (...) {
    // Nothing may unwind through SQLite's C frames.
    return SQLITE_ERROR;
  }
}

// Runs of overlapping hits, as token ranges: the pieces in which the text is written.
struct HitRun {
  int first = -1;  // -1: no more runs
  int last = -1;
};

class HitRuns {
 public:
  HitRuns(HitStream stream, const std::vector<int>& phrase_tokens)
      : stream_(std::move(stream)), phrase_tokens_(phrase_tokens) {}

  HitRun next() {
    const Hit* hit = stream_.peek();
    if (hit == nullptr) return {};
    HitRun run{hit->token, last_token(*hit)};
    for (stream_.pop(); (hit = stream_.peek()) != nullptr && hit->token <= run.last; stream_.pop()) {
      run.last = std::max(run.last, last_token(*hit));
    }
    return run;
  }

 private:
  int last_token(const Hit& hit) const { return hit.token - 1 + phrase_tokens_[static_cast<std::size_t>(hit.phrase)]; }

  HitStream stream_;
  const std::vector<int>& phrase_tokens_;
};

// Writes the window's text: from its first token (from the text's start for a window at token 0) to
// its last one, in pieces that end at the starts and ends of hit runs, where marks would go.
struct SnippetWriter {
  SnippetWriter(std::string_view text, int first_token, HitRuns hit_runs)
      : text(text), first_token(first_token), last_token(first_token + kWindowTokens - 1), runs(std::move(hit_runs)) {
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
  } catch (...) {
    // Nothing may unwind through SQLite's C frames.
    return SQLITE_ERROR;
  }
  return SQLITE_OK;
}

// The snippet of the current row; none when the column holds no text.
struct Snippet {
  bool has_text = false;
  std::string text;
};

int make_snippet(const Fts5ExtensionApi& api, Fts5Context* fts, Snippet& out) {
  const std::vector<int> phrase_tokens = phrase_sizes(api, fts);
  // Three readers of the hits: the windows that start at hits, the windows that start at sentences,
  // and the writer of the chosen window.
  HitStream streams[3];
  for (HitStream& stream : streams) {
    if (const int rc = stream.start(api, fts); rc != SQLITE_OK) return rc;
  }
  const char* text_bytes = nullptr;
  int text_size = 0;
  if (const int rc = api.xColumnText(fts, kContentColumn, &text_bytes, &text_size); rc != SQLITE_OK) return rc;
  int column_tokens = 0;
  if (const int rc = api.xColumnSize(fts, kContentColumn, &column_tokens); rc != SQLITE_OK) return rc;
  const std::string_view text =
      text_bytes == nullptr ? std::string_view() : std::string_view(text_bytes, static_cast<std::size_t>(text_size));

  const bool has_hits = streams[0].peek() != nullptr;
  WindowChoice choice(std::move(streams[0]), std::move(streams[1]), phrase_tokens, column_tokens);
  SentenceScan scan{text, choice};
  if (text_bytes != nullptr && has_hits) {
    if (const int rc = api.xTokenize(fts, text_bytes, text_size, &scan, &scan_token); rc != SQLITE_OK) return rc;
  }
  if (const int rc = choice.weigh_until(std::numeric_limits<std::int64_t>::max(), scan.last_start); rc != SQLITE_OK) {
    return rc;
  }
  if (text_bytes == nullptr) return SQLITE_OK;

  const int first_token = choice.best_start();
  SnippetWriter writer(text, first_token, HitRuns(std::move(streams[2]), phrase_tokens));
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
  } catch (...) {
    sqlite3_result_error_code(result, SQLITE_ERROR);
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
