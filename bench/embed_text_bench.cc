// prepare_embedding_text + chunk_embedding_text on the longest note the indexer accepts (2,000,000
// characters, as Markdown and as one unbroken line) and on a typical 5 KB note, each against the floor any cleaner
// pays: copying the same note and splitting it at "\n".

#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/text.h"
#include "semantic/embed_text.h"

namespace {

constexpr std::size_t kLongNoteChars = 2'000'000;
constexpr std::size_t kTypicalNoteBytes = std::size_t{5} * 1024;

// One section of a note as people write them: headings, lists and task boxes, quotes, wiki and
// Markdown links, an attached image, addresses, emphasis, a table, code, rules and block markers,
// in mixed Danish and English.
constexpr std::string_view kSection =
    "## Møde om haveprojektet\n"
    "\n"
    "Vi gennemgik **budgettet** for drivhuset og planen for foråret. The greenhouse budget is almost "
    "spent; see [[Indkøb 2024|indkøbslisten]] and [the supplier's terms](https://leverandør.dk/vilkår).\n"
    "Næste skridt er at bestille frø, jord og gødning før den første uge af marts. #have #budget\n"
    "\n"
    "- [ ] Bestil frø til tomater og agurker\n"
    "- [x] Ring til tømreren om taget\n"
    "* Læs ~~gamle~~ nye noter om kompost\n"
    "1. Mål bedet op\n"
    "2) Tegn en skitse\n"
    "\n"
    "> Husk: æbletræerne skal beskæres før frosten, helst i en tør uge.\n"
    "> > Compost should be turned weekly; it smells sweet and is far too wet right now.\n"
    "\n"
    "![skitse af bedet](cairn-asset:7f3a9c2e.png)\n"
    ":::wikilink \"Ugeplan for haven\"\n"
    ":::callout\n"
    "| Post | Pris |\n"
    "|------|------|\n"
    "| Frø | 240 kr. |\n"
    "| Jord og gødning | 615 kr. |\n"
    "---\n"
    "Kør `sync --all` bagefter, og læs www.haveselskabet.dk for råd om sorter. Escaped \\[\\[links\\]\\] "
    "stay readable.\r\n"
    "\n";

std::string make_note(std::size_t min_bytes) {
  std::string note;
  while (note.size() < min_bytes) note += kSection;
  return note;
}

const std::string& long_note() {
  static const std::string note = [] {
    // Bytes outnumber characters, so this many bytes hold more than enough characters to cut from.
    return cairn::truncate_chars(make_note(kLongNoteChars * 11 / 10), kLongNoteChars);
  }();
  return note;
}

// The worst shape for a line-by-line cleaner: the whole note on one line, every "[[" and "[" left
// unclosed, so each looks ahead for a bracket that never comes.
const std::string& one_line_note() {
  static const std::string note = [] {
    std::string line;
    while (line.size() < kLongNoteChars) line += "[[plan] [noter ord ";
    return cairn::truncate_chars(line, kLongNoteChars);
  }();
  return note;
}

const std::string& typical_note() {
  static const std::string note = cairn::truncate_chars(make_note(kTypicalNoteBytes), kTypicalNoteBytes);
  return note;
}

void prepare_and_chunk(benchmark::State& state, const std::string& note) {
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        cairn::semantic::chunk_embedding_text(cairn::semantic::prepare_embedding_text("Have", note)));
  }
  state.counters["chars"] = static_cast<double>(cairn::count_chars(note));
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(note.size()));
}

void copy_and_split_lines(benchmark::State& state, const std::string& note) {
  for (auto _ : state) {
    const std::string copy = note;
    std::vector<std::string_view> lines;
    const std::string_view text = copy;
    for (std::size_t from = 0; from <= text.size();) {
      std::size_t end = text.find('\n', from);
      if (end == std::string_view::npos) end = text.size();
      lines.push_back(text.substr(from, end - from));
      from = end + 1;
    }
    benchmark::DoNotOptimize(lines);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(note.size()));
}

void BM_PrepareAndChunkLongNote(benchmark::State& state) { prepare_and_chunk(state, long_note()); }
BENCHMARK(BM_PrepareAndChunkLongNote)->Unit(benchmark::kMillisecond);

void BM_BaselineCopySplitLongNote(benchmark::State& state) { copy_and_split_lines(state, long_note()); }
BENCHMARK(BM_BaselineCopySplitLongNote)->Unit(benchmark::kMillisecond);

void BM_PrepareAndChunkOneLineNote(benchmark::State& state) { prepare_and_chunk(state, one_line_note()); }
BENCHMARK(BM_PrepareAndChunkOneLineNote)->Unit(benchmark::kMillisecond);

void BM_BaselineCopySplitOneLineNote(benchmark::State& state) { copy_and_split_lines(state, one_line_note()); }
BENCHMARK(BM_BaselineCopySplitOneLineNote)->Unit(benchmark::kMillisecond);

void BM_PrepareAndChunkTypicalNote(benchmark::State& state) { prepare_and_chunk(state, typical_note()); }
BENCHMARK(BM_PrepareAndChunkTypicalNote)->Unit(benchmark::kMicrosecond);

void BM_BaselineCopySplitTypicalNote(benchmark::State& state) { copy_and_split_lines(state, typical_note()); }
BENCHMARK(BM_BaselineCopySplitTypicalNote)->Unit(benchmark::kMicrosecond);

}  // namespace
