#include "assistant/clean_model_output.h"

#include <cstddef>

#include "base/text.h"

namespace cairn::assistant {
namespace {

constexpr std::string_view kBold = "**";
constexpr std::string_view kBulletMarks[] = {"* ", "\u2022 "};
constexpr std::string_view kBullet = "- ";

// The Markdown mark that opens a line's text after its indent: how many bytes
// it takes (with its blank) and what it turns into. `bytes` is 0 when the text
// opens with no mark.
struct LineMark {
  std::size_t bytes = 0;
  std::string_view replacement;
};

LineMark line_mark(std::string_view text) {
  for (const std::string_view mark : kBulletMarks) {
    if (text.starts_with(mark)) return {mark.size(), kBullet};
  }
  const std::size_t hashes = text.find_first_not_of('#');
  if (hashes != 0 && hashes != std::string_view::npos && text[hashes] == ' ') {
    return {hashes + 1, {}};
  }
  return {};
}

// Appends the cleaned `line` to `out`. A reply's lines are cleaned straight
// into one buffer, so a long reply costs no allocation per line.
void append_cleaned_line(std::string& out, std::string_view line) {
  const std::size_t line_start = out.size();
  std::size_t from = 0;
  for (std::size_t bold; (bold = line.find(kBold, from)) != std::string_view::npos; from = bold + kBold.size()) {
    out.append(line.substr(from, bold - from));
  }
  out.append(line.substr(from));

  // Only now is the mark looked for: removing "**" can bring one to the front.
  const std::string_view cleaned = std::string_view(out).substr(line_start);
  const std::string_view rest = trim_start(cleaned);
  const LineMark mark = line_mark(rest);
  if (mark.bytes == 0) return;
  const std::string_view text = trim_start(rest.substr(mark.bytes));
  // Offsets only from here on: changing `out` invalidates the views into it.
  const std::size_t rest_start = line_start + (cleaned.size() - rest.size());
  const std::size_t text_start = line_start + (cleaned.size() - text.size());
  out.replace(rest_start, text_start - rest_start, mark.replacement);
}

}  // namespace

std::string clean_output_line(std::string_view line) {
  std::string out;
  out.reserve(line.size());
  append_cleaned_line(out, line);
  return out;
}

std::string clean_model_output(std::string_view reply) {
  const std::string_view text = trim_white_space(reply);
  std::string out;
  out.reserve(text.size());
  for (std::size_t from = 0;;) {
    const std::size_t end = text.find('\n', from);
    if (end == std::string_view::npos) {
      append_cleaned_line(out, text.substr(from));
      return out;
    }
    std::string_view line = text.substr(from, end - from);
    if (line.ends_with('\r')) line.remove_suffix(1);
    append_cleaned_line(out, line);
    out.push_back('\n');
    from = end + 1;
  }
}

}  // namespace cairn::assistant
