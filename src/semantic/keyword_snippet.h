#pragma once

// keyword_snippet(notes_fts): the full-text auxiliary function that gives a keyword hit's snippet. It
// shows the best window of 18 tokens of the content column (column 1), without marks around the hits
// and with "…" where text is left out; window and text are the ones that SQLite's built-in
// snippet(notes_fts, 1, '', '', '…', 18) gives, byte for byte. The built-in scores a window by walking
// every hit of the row once per hit, so a note that repeats the searched word a hundred thousand times
// takes minutes; this one slides its windows over the hits, reading each hit a fixed number of times
// from the index's position lists, and holds no more hits than a window has.
//
// Registered per connection; it runs on the thread that steps the statement, which owns the
// connection (one thread at a time). The function keeps no state between calls.

#include "base/result.h"
#include "base/sqlite.h"

namespace cairn::semantic {

// Makes keyword_snippet() known to the full-text tables of `db`. Fails with SQLite's text, or when
// this SQLite has no full-text extension to register it with.
Result<void> register_keyword_snippet(sqlite::Connection& db);

}  // namespace cairn::semantic
