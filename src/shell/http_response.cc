/*
 * Chooses a media type from a path's extension and builds plain text answers. The type is found by
 * a linear search of a constant table, and whatever finds no row falls back to plain bytes. The
 * views handed out point at string literals, so they stay valid for the whole run.
 */
#include "shell/http_response.h"

#include <array>

#include "base/text.h"

namespace cairn::shell {
namespace {

struct MediaType {
  std::string_view extension;  // lower case, without the dot
  std::string_view type;
};

constexpr std::string_view kOctetStream = "application/octet-stream";

// Each extension appears once, so the order of rows does not affect the result. Extensions must be
// written without the dot, because the search compares them with the text after it.
constexpr std::array kMediaTypes = {
    MediaType{"html", "text/html"},
    MediaType{"htm", "text/html"},
    MediaType{"js", "text/javascript"},
    MediaType{"mjs", "text/javascript"},
    MediaType{"cjs", "text/javascript"},
    MediaType{"css", "text/css"},
    MediaType{"json", "application/json"},
    MediaType{"map", "application/json"},
    MediaType{"webmanifest", "application/manifest+json"},
    MediaType{"wasm", "application/wasm"},
    MediaType{"svg", "image/svg+xml"},
    MediaType{"png", "image/png"},
    MediaType{"jpg", "image/jpeg"},
    MediaType{"jpeg", "image/jpeg"},
    MediaType{"gif", "image/gif"},
    MediaType{"webp", "image/webp"},
    MediaType{"avif", "image/avif"},
    MediaType{"bmp", "image/bmp"},
    MediaType{"ico", "image/x-icon"},
    MediaType{"woff", "font/woff"},
    MediaType{"woff2", "font/woff2"},
    MediaType{"ttf", "font/ttf"},
    MediaType{"otf", "font/otf"},
    MediaType{"txt", "text/plain"},
    MediaType{"md", "text/markdown"},
    MediaType{"csv", "text/csv"},
    MediaType{"xml", "application/xml"},
    MediaType{"pdf", "application/pdf"},
    MediaType{"docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
    MediaType{"xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
    MediaType{"pptx", "application/vnd.openxmlformats-officedocument.presentationml.presentation"},
    MediaType{"mp3", "audio/mpeg"},
    MediaType{"wav", "audio/wav"},
    MediaType{"ogg", "audio/ogg"},
    MediaType{"mp4", "video/mp4"},
    MediaType{"webm", "video/webm"},
    // Model files and other binary blobs are served as plain bytes.
    MediaType{"task", kOctetStream},
    MediaType{"bin", kOctetStream},
};

}  // namespace

std::string_view media_type_for_path(std::string_view path) {
  // Cutting at the last slash keeps a dot in a folder name from counting: "/v1.2/readme" gives
  // "readme", which has no extension. Without a slash, npos + 1 wraps to 0 and the whole path is
  // the name.
  const std::string_view name = path.substr(path.find_last_of('/') + 1);
  const std::size_t dot = name.find_last_of('.');
  if (dot == std::string_view::npos) return kOctetStream;
  // Only the text after the last dot counts, so "app.min.JS" gives "JS" and matches "js". A name
  // ending in a dot gives an empty extension, which matches no row.
  const std::string_view extension = name.substr(dot + 1);
  for (const MediaType& known : kMediaTypes) {
    if (equals_ignoring_ascii_case(extension, known.extension)) return known.type;
  }
  return kOctetStream;
}

HttpResponse plain_text_response(int status, std::string text) {
  return HttpResponse{.status = status, .content_type = "text/plain", .headers = {}, .body = std::move(text)};
}

}  // namespace cairn::shell
