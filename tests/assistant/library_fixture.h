#pragma once

// A small library shared by the library-answer tests: a catalog of six notes in three folders (two of
// them named alike), one of them encrypted and one trashed, with notes changed on both sides of
// midnight UTC; three topics and four loose notes.

#include <string>
#include <vector>

#include "assistant/records.h"
#include "assistant/topic_data.h"

namespace cairn::assistant::testing {

inline constexpr std::int64_t kMarch4At2330Utc = 1741131000000;    // 2025-03-04 23:30 UTC
inline constexpr std::int64_t kNewYearsEveLastMs = 1735689599999;  // 2024-12-31 23:59:59.999 UTC
inline constexpr std::int64_t kJanuary15NoonUtc = 1736942400000;   // 2025-01-15 12:00 UTC
inline constexpr std::int64_t kFebruary2026Utc = 1769932800000;    // 2026-02-01 08:00 UTC
inline constexpr std::int64_t kJustBefore1970 = -1;                // 1969-12-31 23:59:59.999 UTC

// One hour east of UTC, as the page sends it for Danish winter time.
inline constexpr std::int32_t kCopenhagenWinter = -60;

inline CatalogInput sample_catalog() {
  CatalogInput catalog;
  catalog.tz_offset_minutes = kCopenhagenWinter;
  catalog.folders = {{"f1", "Arbejde"}, {"f2", "Privat"}, {"f3", "Arbejde"}};
  catalog.notes = {
      {.id = "a",
       .title = "Budget 2025",
       .folder_id = "f1",
       .updated_at_ms = kMarch4At2330Utc,
       .tags = {"økonomi", "arbejde"}},
      {.id = "b",
       .title = "Ny note",
       .folder_id = "f2",
       .kind = "canvas",
       .updated_at_ms = kMarch4At2330Utc,
       .tags = {"arbejde"}},
      {.id = "c", .title = "", .folder_id = "gone", .kind = "pdf", .updated_at_ms = kNewYearsEveLastMs},
      {.id = "d",
       .title = "Hemmelig plan",
       .folder_id = "f1",
       .kind = "text",
       .updated_at_ms = kJanuary15NoonUtc,
       .encrypted = true,
       .tags = {"privat"}},
      {.id = "e",
       .title = "Gammel",
       .kind = "formula",
       .updated_at_ms = kFebruary2026Utc,
       .trashed = true,
       .tags = {"x"}},
      {.id = "f",
       .title = "Formler",
       .folder_id = "f3",
       .kind = "formula",
       .updated_at_ms = kJustBefore1970,
       .tags = {"matematik", "økonomi"}},
  };
  return catalog;
}

// The topics of the sample library, largest first as the index gives them.
inline std::vector<TopicSummary> sample_topics() {
  return {
      {.keywords = {"budget", "møde"}, .titles = {"Ny note", "Budget", "Møde", "  "}, .note_count = 4},
      {.keywords = {"opskrift", "kage", "mel", "sukker"}, .titles = {"Ny tegning", "uden titel"}, .note_count = 2},
      {.keywords = {}, .titles = {"Rejse", "Pakkeliste", "Hotel"}, .note_count = 3},
  };
}

inline std::vector<LooseNote> sample_loose_notes() {
  return {
      {.title = "Indkøb", .preview = std::nullopt},
      {.title = "Ny note", .preview = "Ærøskøbing færge: tjek køreplan før afgang på lørdag, og så ringe"},
      {.title = "Ny note", .preview = " \u00a0 "},
      {.title = " Uden titel ", .preview = std::nullopt},
  };
}

}  // namespace cairn::assistant::testing
