// clean_model_output on a long model reply, against the floor any cleaner pays:
// copying the same reply through a plain line split and join.

#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "assistant/clean_model_output.h"

namespace {

// A ~20 KB reply as models write them for notes: headings, both bullet forms,
// bold, Danish letters and Windows line ends.
std::string make_reply() {
  constexpr std::string_view kSection =
      "## Overblik over ugens noter\r\n"
      "\r\n"
      "**Kort svar:** Her er de vigtigste punkter fra dine noter om havebrug "
      "og økonomi.\r\n"
      "\r\n"
      "* **Æbletræerne** skal beskæres før frosten, helst i en tør uge.\r\n"
      "* Kompostbunken bør vendes; den lugter sødligt og er for våd.\r\n"
      "  • Bland grene og tørre blade i, så luften når ind.\r\n"
      "  • Læg låget på, når det regner meget.\r\n"
      "\r\n"
      "### Økonomi\r\n"
      "Budgettet for drivhuset er næsten brugt; se noten «Indkøb» for "
      "detaljer.\r\n"
      "• Frø: 240 kr.\r\n"
      "• Jord og gødning: 615 kr.\r\n"
      "\r\n";
  std::string reply;
  while (reply.size() < std::size_t{20} * 1024) reply += kSection;
  return reply;
}

const std::string& reply() {
  static const std::string text = make_reply();
  return text;
}

void BM_CleanModelOutput(benchmark::State& state) {
  for (auto _ : state) {
    benchmark::DoNotOptimize(cairn::assistant::clean_model_output(reply()));
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(reply().size()));
}
BENCHMARK(BM_CleanModelOutput);

void BM_BaselineSplitJoin(benchmark::State& state) {
  const std::string_view text = reply();
  for (auto _ : state) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t from = 0; from < text.size();) {
      std::size_t end = text.find('\n', from);
      if (end == std::string_view::npos) end = text.size();
      std::string_view line = text.substr(from, end - from);
      if (line.ends_with('\r')) line.remove_suffix(1);
      out.append(line).push_back('\n');
      from = end + 1;
    }
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_BaselineSplitJoin);

}  // namespace
