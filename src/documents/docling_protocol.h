#pragma once

// What the document-conversion worker program and we say to each other, one JSON text a line.
//   to the worker, per job:   {"path":"<the document's path, as the page gave it>"}
//   from the worker:          zero or more progress lines {"kind":"progress", ...}, then one
//                             DoclingResult line (any other "kind", or none)
// Progress lines go to every window as the event kDoclingProgressEvent. Pure functions; any thread.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json_read.h"
#include "base/result.h"

namespace cairn::documents {

inline constexpr std::string_view kDoclingProgressEvent = "cairn-docling-progress";

// The first look at every line: only "kind" matters, other members are skipped.
struct LineKind {
  std::optional<std::string> kind;
};

// A converted document. A present `error` is the worker's own remark; the conversion still counts as
// done and the page shows it.
struct DoclingResult {
  std::string text;
  std::vector<std::string> formulas;
  std::uint32_t formulas_skipped = 0;
  std::optional<std::string> error;

  bool operator==(const DoclingResult&) const = default;
};

// The request line for one job, "\n" included. Fails only for a path that is not UTF-8.
Result<std::string> docling_request_line(std::string_view path);

// Both read one trimmed line as exactly one JSON value, with the positioned messages of
// base/text_record.h, naming "struct LineKind" and "struct DoclingResult". `parse_docling_result`
// moves the large text out of the line's parse rather than copying it.
Result<LineKind> parse_line_kind(std::string_view line);
Result<DoclingResult> parse_docling_result(std::string_view line);

// The progress line as the event's payload: the line's JSON value with every object's members in
// ascending byte order of their keys; nothing when the line is not JSON.
std::optional<ordered_json> docling_progress_payload(std::string_view line);

// {"text", "formulas", "formulas_skipped", "error"} in that order; "error" is null when absent.
ordered_json serialize_docling_result(const DoclingResult& result);

}  // namespace cairn::documents
