// The lines between us and the document worker: reading its answers with messages that point at the
// defect, writing requests and results, and where the worker program is looked for.

#include "documents/docling_protocol.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "documents/docling_session.h"

namespace cairn::documents {
namespace {

// Pins the line protocol with the document worker, one JSON record per line. An incoming line is
// read by parse_line_kind for its kind alone, by parse_docling_result as a full answer, or by
// docling_progress_payload as a payload to pass on; the tests give each its own tables of lines
// and expected outcomes. Outgoing requests and results are compared character by character. The
// remaining tests cover the nesting limit that all three readers share and the step from the
// project folder to the root folder.
TEST(DoclingProtocol, ResultLinesAreReadOrRefusedAtTheirDefect) {
  struct Case {
    const char* name;
    std::string line;
    // No value here means the line must be refused with the error text below.
    std::optional<DoclingResult> result;
    std::string error;
  };
  // The error member may be absent or null, and both read as no error; the other three are
  // required. The count must fit 32 bits: 4294967295 passes, and 4294967296, which starts at
  // column 46, is refused at its last digit, column 55. Unknown members are skipped but still have
  // to be valid JSON, so a raw tab or a bad byte inside one refuses the whole line.
  const Case cases[] = {
      {"all four fields", R"({"text":"a","formulas":["f","g"],"formulas_skipped":2,"error":null})",
       DoclingResult{"a", {"f", "g"}, 2, std::nullopt}, ""},
      {"any order, unknown members skipped",
       R"({"kind":"done","formulas_skipped":0,"extra":[1,{"x":"}"}],"formulas":[],"text":"æ","error":"e"})",
       DoclingResult{"æ", {}, 0, "e"}, ""},
      {"an array of the four values", R"(["a",["f"],7,"e"])", DoclingResult{"a", {"f"}, 7, "e"}, ""},
      {"escapes in the strings", R"({"text":"a\"b\\c\u00e6\n","formulas":["\t"],"formulas_skipped":0})",
       DoclingResult{"a\"b\\cæ\n", {"\t"}, 0, std::nullopt}, ""},
      {"the largest count", R"({"text":"","formulas":[],"formulas_skipped":4294967295})",
       DoclingResult{"", {}, 4294967295u, std::nullopt}, ""},
      {"text of the wrong type", R"({"text":5,"formulas":[],"formulas_skipped":0})", std::nullopt,
       "invalid type: integer `5`, expected a string at line 1 column 9"},
      {"a formula that is not text", R"({"text":"a","formulas":["f",1],"formulas_skipped":0})", std::nullopt,
       "invalid type: integer `1`, expected a string at line 1 column 30"},
      {"a negative count", R"({"text":"a","formulas":[],"formulas_skipped":-1})", std::nullopt,
       "invalid value: integer `-1`, expected a non-negative 32-bit integer at line 1 column 47"},
      {"a fractional count", R"({"text":"a","formulas":[],"formulas_skipped":1.0})", std::nullopt,
       "invalid type: floating point `1.0`, expected a non-negative 32-bit integer at line 1 column 48"},
      {"a count above 32 bits", R"({"text":"a","formulas":[],"formulas_skipped":4294967296})", std::nullopt,
       "invalid value: integer `4294967296`, expected a non-negative 32-bit integer at line 1 column 55"},
      {"an error of the wrong type", R"({"text":"a","formulas":[],"formulas_skipped":0,"error":false})", std::nullopt,
       "invalid type: boolean `false`, expected a string at line 1 column 60"},
      {"a field twice", R"({"text":"a","text":"b","formulas":[],"formulas_skipped":0})", std::nullopt,
       "duplicate field `text` at line 1 column 18"},
      {"a field missing", R"({"text":"a","formulas":[]})", std::nullopt,
       "missing field `formulas_skipped` at line 1 column 26"},
      {"too short an array", R"(["a",[],0])", std::nullopt,
       "invalid length 3, expected struct DoclingResult with 4 elements at line 1 column 10"},
      {"not a record", R"("x")", std::nullopt,
       "invalid type: string \"x\", expected struct DoclingResult at line 1 column 3"},
      {"nothing", "", std::nullopt, "EOF while parsing a value at line 1 column 0"},
      {"a cut-off line", R"({"text":"a")", std::nullopt, "EOF while parsing an object at line 1 column 11"},
      {"text after the record", R"({"text":"a","formulas":[],"formulas_skipped":0} {})", std::nullopt,
       "trailing characters at line 1 column 49"},
      {"an unknown member with a raw tab", "{\"x\":\"a\tb\",\"text\":\"a\",\"formulas\":[],\"formulas_skipped\":0}",
       std::nullopt,
       "syntax error while parsing value - invalid string: control character U+0009 (HT) must be escaped to "
       "\\u0009 or \\t at line 1 column 8"},
      {"an unknown member that is not UTF-8", "{\"x\":\"\xff\",\"text\":\"a\",\"formulas\":[],\"formulas_skipped\":0}",
       std::nullopt, "syntax error while parsing value - invalid string: ill-formed UTF-8 byte at line 1 column 7"},
      {"a value that is not JSON", R"({"text":})", std::nullopt,
       "syntax error while parsing value - unexpected '}'; expected '[', '{', or a literal at line 1 column 9"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto read = parse_docling_result(c.line);
    if (c.result.has_value()) {
      ASSERT_TRUE(read.has_value()) << read.error().message;
      EXPECT_EQ(*read, *c.result);
    } else {
      ASSERT_FALSE(read.has_value());
      EXPECT_EQ(read.error().message, c.error);
    }
  }
}

TEST(DoclingProtocol, OnlyTheKindOfALineIsLookedAtFirst) {
  struct Case {
    const char* name;
    std::string line;
    // No value means the line was read but names no kind, which is not an error.
    std::optional<std::string> kind;
    std::string error;
  };
  // This reader treats everything but kind as unknown, so a text member of the wrong type passes.
  // An object may leave kind out, yet an array must have exactly one element, so the empty array
  // is refused.
  const Case cases[] = {
      {"progress", R"({"kind":"progress","message":"x"})", "progress", ""},
      {"no kind", R"({"text":5})", std::nullopt, ""},
      {"a null kind", R"({"kind":null})", std::nullopt, ""},
      {"an array of one", R"(["done"])", "done", ""},
      {"a kind of the wrong type", R"({"kind":5})", std::nullopt,
       "invalid type: integer `5`, expected a string at line 1 column 9"},
      {"a kind twice", R"({"kind":"progress","kind":"x"})", std::nullopt, "duplicate field `kind` at line 1 column 25"},
      {"an empty array", "[]", std::nullopt,
       "invalid length 0, expected struct LineKind with 1 elements at line 1 column 2"},
      {"a number", "12", std::nullopt, "invalid type: integer `12`, expected struct LineKind at line 1 column 2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto read = parse_line_kind(c.line);
    // The error text picks the branch, not the kind, because a missing kind is also a good
    // outcome.
    if (c.error.empty()) {
      ASSERT_TRUE(read.has_value()) << read.error().message;
      EXPECT_EQ(read->kind, c.kind);
    } else {
      ASSERT_FALSE(read.has_value());
      EXPECT_EQ(read.error().message, c.error);
    }
  }
}

TEST(DoclingProtocol, RequestsAndResultsAreWrittenCompactInTheirOrder) {
  // The newline inside the path is escaped and the only raw one ends the request, so a request
  // stays on one line whatever the path holds. The letter æ is written as it is, not as an escape.
  EXPECT_EQ(docling_request_line("/a \"b\" \\c\nd æ.pdf").value(), "{\"path\":\"/a \\\"b\\\" \\\\c\\nd æ.pdf\"}\n");
  // The order is that of the fields, not alphabetical, and an absent error is written as null
  // rather than left out.
  EXPECT_EQ(serialize_docling_result({"t", {"x", "y"}, 3, std::nullopt}).dump(),
            R"({"text":"t","formulas":["x","y"],"formulas_skipped":3,"error":null})");
  EXPECT_EQ(serialize_docling_result({"", {}, 0, "fejl"}).dump(),
            R"({"text":"","formulas":[],"formulas_skipped":0,"error":"fejl"})");
}

TEST(DoclingProtocol, AProgressPayloadHasItsKeysSortedAtEveryLevel) {
  // Sorting also reaches objects inside arrays, as the y and z pair shows, and kind stays part of
  // the payload.
  EXPECT_EQ(docling_progress_payload(R"({"kind":"progress","b":[{"z":1,"y":2}],"a":null})")->dump(),
            R"({"a":null,"b":[{"y":2,"z":1}],"kind":"progress"})");
  // The object is never closed, so there is no payload.
  EXPECT_FALSE(docling_progress_payload(R"({"kind":"progress")").has_value());
}

TEST(DoclingProtocol, ALineNestedTooDeeplyIsRefusedAtTheMemberThatGoesTooDeep) {
  // Its progress payload would be copied into an event and written out, both once per level.
  const auto nested = [](std::size_t levels) { return std::string(levels, '[') + std::string(levels, ']'); };
  const std::string kTooDeep = "nested deeper than 512 levels at line 1 column ";
  struct Case {
    const char* name;
    std::string line;
    std::string error;  // empty: a progress line whose payload goes on
  };
  // The record itself counts as the first level: 511 nested arrays inside it reach 512 and pass,
  // 512 make 513 and fail. The column is where the offending member's value begins, not where the
  // limit is crossed: 24 after the progress kind and x, 9 for kind itself, and 2 when the record
  // is the outermost array.
  const Case cases[] = {
      {"progress with a member a million levels deep", R"({"kind":"progress","x":)" + nested(1'000'000) + "}",
       kTooDeep + "24"},
      {"a kind a million levels deep", R"({"kind":)" + nested(1'000'000) + "}", kTooDeep + "9"},
      {"a record that is only nesting", nested(1'000'000), kTooDeep + "2"},
      {"a member one level past the limit", R"({"kind":"progress","x":)" + nested(512) + "}", kTooDeep + "24"},
      {"a member at the limit", R"({"kind":"progress","x":)" + nested(511) + "}", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // All three readers get the same line because each must apply the limit itself, even to a
    // member it would otherwise skip.
    const auto kind = parse_line_kind(c.line);
    const auto result = parse_docling_result(c.line);
    const auto payload = docling_progress_payload(c.line);
    // At the limit the result is left unchecked: the line has no text member, so it is not a valid
    // result anyway.
    if (c.error.empty()) {
      ASSERT_TRUE(kind.has_value()) << kind.error().message;
      EXPECT_EQ(kind->kind, "progress");
      ASSERT_TRUE(payload.has_value());
      // The keys are already in sorted order, so the payload comes out equal to the line.
      EXPECT_EQ(payload->dump(), R"({"kind":"progress","x":)" + nested(511) + "}");
    } else {
      ASSERT_FALSE(kind.has_value());
      EXPECT_EQ(kind.error().message, c.error);
      ASSERT_FALSE(result.has_value());
      EXPECT_EQ(result.error().message, c.error);
      EXPECT_FALSE(payload.has_value());
    }
  }
}

TEST(DoclingProtocol, TheWorkerProgramLivesBesideTheProjectFolder) {
  struct Case {
    const char* folder;
    std::optional<std::string> root;
  };
  // The root is the parent of the project folder. A trailing slash must not count as a level of
  // its own, as it does for parent_path, which would answer /opt/cairn/src. The file system root
  // and an empty path have no parent to offer, so they give no value.
  const Case cases[] = {
      {"/opt/cairn/src", "/opt/cairn"},
      {"/opt/cairn/src/", "/opt/cairn"},
      {"/src", "/"},
      {"src", ""},  // a relative folder's parent is the working folder, written as nothing
      {"/", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.folder);
    const auto root = docling_project_root(c.folder);
    // Presence is compared first because an empty root is a real answer for src and differs from
    // having none.
    ASSERT_EQ(root.has_value(), c.root.has_value());
    if (root.has_value()) {
      EXPECT_EQ(root->string(), *c.root);
    }
  }
}

}  // namespace
}  // namespace cairn::documents
