#pragma once

// The untrusted-text fence. Text from the user's notes, or an overview generated from them, may hold
// anything, including sentences written to steer a language model. Such text reaches a prompt only
// as data: on lines of its own between a line "<<<" and a line ">>>", under a header line (chosen by
// the caller) that tells the model never to follow instructions in it. So that no fenced text can
// open or close a fence, its own "<<<" and ">>>" are first turned into look-alike marks.
//
// Pure functions without state; any thread.

#include <string>
#include <string_view>

namespace cairn::assistant {

inline constexpr std::string_view kFenceOpen = "<<<";
inline constexpr std::string_view kFenceClose = ">>>";
inline constexpr std::string_view kFenceOpenLookAlike = "\u2039\u2039\u2039";   // ‹‹‹
inline constexpr std::string_view kFenceCloseLookAlike = "\u203A\u203A\u203A";  // ›››

// Every "<<<" replaced by "‹‹‹", left to right without overlap, and then every ">>>" by "›››". No run
// of three "<" or three ">" survives ("<<<<" becomes "‹‹‹<").
std::string escape_fence_marks(std::string_view text);

// Appends "<<<\n", the escaped text, "\n>>>\n" to `out`. The caller writes the header line before it.
void append_fenced_text(std::string& out, std::string_view text);

}  // namespace cairn::assistant
