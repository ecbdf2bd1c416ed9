/*
 * Builds the worker's request line and reads its answer lines in two passes: parse_line_kind looks
 * at "kind" alone, and the session then gives the same line to docling_progress_payload or
 * parse_docling_result. Both parsers go through read_text_record, which takes a constant shape and
 * hands each field's index and JSON value to a callback, where the take_ helpers check the type
 * and move the data out. No state is kept between calls.
 */
#include "documents/docling_protocol.h"

#include <array>

#include "base/json_parse.h"
#include "base/text_record.h"

namespace cairn::documents {
namespace {

constexpr std::array<TextField, 1> kLineKindFields = {{{"kind", false}}};
constexpr TextRecordShape kLineKindShape{"LineKind", kLineKindFields};

// The order matters: a field's position here is the index that the switch in parse_docling_result
// gets, so 0 is the text and 3 the error.
constexpr std::array<TextField, 4> kResultFields = {{
    {"text", true},
    {"formulas", true},
    {"formulas_skipped", true},
    {"error", false},
}};
constexpr TextRecordShape kResultShape{"DoclingResult", kResultFields};

// A string moved out of the parsed line: the converted text may be tens of megabytes.
Result<std::string> take_string(json& value) {
  if (!value.is_string()) return invalid_type(value, "a string");
  return std::move(value.get_ref<std::string&>());
}

// Absent is handled by the record; null reads as none.
Result<std::optional<std::string>> take_optional_string(json& value) {
  if (value.is_null()) return std::optional<std::string>();
  auto text = take_string(value);
  if (!text.has_value()) return text.error();
  return std::optional<std::string>(std::move(text).value());
}

Result<std::vector<std::string>> take_string_list(json& value) {
  if (!value.is_array()) return invalid_type(value, "a sequence");
  std::vector<std::string> items;
  items.reserve(value.size());
  // One element of the wrong type fails the whole list: ["a", 1] gives an error, not a list of
  // one.
  for (json& element : value) {
    auto item = take_string(element);
    if (!item.has_value()) return item.error();
    items.push_back(std::move(item).value());
  }
  return items;
}

}  // namespace

Result<std::string> docling_request_line(std::string_view path) {
  try {
    // dump throws when the path is not UTF-8, hence the try. It escapes a newline inside the path,
    // so the request stays on one line.
    return json{{"path", path}}.dump() + "\n";
  } catch (const json::exception& error) {
    return Error{error.what()};
  }
}

Result<LineKind> parse_line_kind(std::string_view line) {
  // Stays empty for a missing "kind" as well as for null, so the session, which compares it with
  // "progress", reads either line as a result.
  LineKind kind;
  auto read = read_text_record(line, kLineKindShape, [&kind](std::size_t, json& value) -> Result<void> {
    auto text = take_optional_string(value);
    if (!text.has_value()) return text.error();
    kind.kind = std::move(text).value();
    return {};
  });
  if (!read.has_value()) return read.error();
  return kind;
}

Result<DoclingResult> parse_docling_result(std::string_view line) {
  DoclingResult result;
  auto read = read_text_record(line, kResultShape, [&result](std::size_t index, json& value) -> Result<void> {
    switch (index) {
      case 0: {
        auto text = take_string(value);
        if (!text.has_value()) return text.error();
        result.text = std::move(text).value();
        return {};
      }
      case 1: {
        auto formulas = take_string_list(value);
        if (!formulas.has_value()) return formulas.error();
        result.formulas = std::move(formulas).value();
        return {};
      }
      case 2: {
        auto skipped = read_u32(value);
        if (!skipped.has_value()) return skipped.error();
        result.formulas_skipped = *skipped;
        return {};
      }
      // Index 3, the error; null leaves result.error empty, just as a missing member does.
      default: {
        auto error = take_optional_string(value);
        if (!error.has_value()) return error.error();
        result.error = std::move(error).value();
        return {};
      }
    }
  });
  if (!read.has_value()) return read.error();
  return result;
}

std::optional<ordered_json> docling_progress_payload(std::string_view line) {
  // Plain json keeps object members sorted by key; the payload keeps that order. The conversion
  // copies level by level, which the parser's depth limit keeps bounded.
  auto value = parse_json(line);
  if (!value.has_value()) return std::nullopt;
  return ordered_json(*value);
}

ordered_json serialize_docling_result(const DoclingResult& result) {
  ordered_json record = ordered_json::object();
  record["text"] = result.text;
  record["formulas"] = result.formulas;
  record["formulas_skipped"] = result.formulas_skipped;
  // Both arms are made ordered_json because the conditional operator needs one common type.
  record["error"] = result.error.has_value() ? ordered_json(*result.error) : ordered_json(nullptr);
  return record;
}

}  // namespace cairn::documents
