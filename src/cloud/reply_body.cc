/*
 * Decodes the bytes of a reply to UTF-8 and parses the text as JSON. decode_reply_text gets the
 * label from content_type_charset and picks one of three decoders: the UTF-8 repair, the
 * windows-1252 table or iconv behind Converter. UTF-8 is also the way out when the label is
 * absent, malformed or unknown to iconv. parse_reply_json is a separate step that expects text
 * already decoded.
 */
#include "cloud/reply_body.h"

#include <iconv.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <span>
#include <utility>

#include "base/json_parse.h"
#include "base/text.h"

namespace cairn::cloud {
namespace {

bool is_http_blank(char c) { return c == ' ' || c == '\t'; }

std::string_view trim_http_blanks(std::string_view text) {
  while (!text.empty() && is_http_blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_http_blank(text.back())) text.remove_suffix(1);
  return text;
}

// Compared byte for byte, so entries must be in lower case, as the labels from
// content_type_charset are.
constexpr std::array<std::string_view, 6> kUtf8Labels = {
    "unicode-1-1-utf-8", "unicode11utf8", "unicode20utf8", "utf-8", "utf8", "x-unicode20utf8"};
constexpr std::array<std::string_view, 17> kWindows1252Labels = {
    "ansi_x3.4-1968", "ascii",        "cp1252",   "cp819",      "csisolatin1",     "ibm819", "iso-8859-1",
    "iso-ir-100",     "iso8859-1",    "iso88591", "iso_8859-1", "iso_8859-1:1987", "l1",     "latin1",
    "us-ascii",       "windows-1252", "x-cp1252"};

// Windows-1252 at 0x80..0x9F; the five bytes it leaves open keep their C1 control code.
constexpr std::array<char16_t, 32> kWindows1252High = {0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                                       0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
                                                       0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                                       0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

bool is_one_of(std::string_view label, std::span<const std::string_view> labels) {
  return std::find(labels.begin(), labels.end(), label) != labels.end();
}

// Well-formed text goes back as it is. Otherwise it is rebuilt character by character, the loop
// ending because decode_next moves offset on. The extra room is for bad bytes, since U+FFFD takes
// three bytes.
std::string decode_utf8(std::string body) {
  if (is_valid_utf8(body)) return body;
  std::string text;
  text.reserve(body.size() + body.size() / 2);
  std::size_t offset = 0;
  while (offset < body.size()) append_utf8(text, decode_next(body, offset));
  return text;
}

std::string decode_windows_1252(std::string_view body) {
  std::string text;
  text.reserve(body.size() * 2);
  for (const char c : body) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x80) {
      text.push_back(c);
    } else if (byte < 0xA0) {
      // 0x80 takes entry 0, the euro sign U+20AC. From 0xA0 on, byte and code point are equal, so
      // 0xE9 becomes U+00E9.
      append_utf8(text, kWindows1252High[byte - 0x80]);
    } else {
      append_utf8(text, byte);
    }
  }
  return text;
}

// Labels handed to the converter; anything else (a "//" suffix, blanks) is an unknown label.
bool is_plain_label(std::string_view label) {
  if (label.empty()) return false;
  return std::all_of(label.begin(), label.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '.' || c == ':';
  });
}

// Owns one conversion descriptor of the C library.
class Converter {
 public:
  explicit Converter(const std::string& from) : descriptor_(iconv_open("UTF-8", from.c_str())) {}
  ~Converter() {
    if (valid()) iconv_close(descriptor_);
  }
  Converter(const Converter&) = delete;
  Converter& operator=(const Converter&) = delete;

  // iconv_open reports failure as (iconv_t)-1, not null. convert must not be called unless this
  // holds.
  bool valid() const { return descriptor_ != reinterpret_cast<iconv_t>(-1); }

  // Every byte the converter cannot read becomes one U+FFFD; a sequence cut off at the end, one more.
  std::string convert(std::string_view body) {
    std::string text;
    std::array<char, 4096> buffer;
    char* in = const_cast<char*>(body.data());
    std::size_t in_left = body.size();
    while (in_left > 0) {
      char* out = buffer.data();
      std::size_t out_left = buffer.size();
      const std::size_t done = iconv(descriptor_, &in, &in_left, &out, &out_left);
      // Saved before append, which may allocate and change errno.
      const int error = errno;
      // Output is kept before the error is looked at: iconv may have written characters before it
      // stopped.
      text.append(buffer.data(), buffer.size() - out_left);
      // With E2BIG the buffer is full, but in and in_left have moved past what was read, so the
      // next round goes on from there with an empty buffer.
      if (done != static_cast<std::size_t>(-1) || error == E2BIG) continue;
      append_utf8(text, kReplacementChar);
      // EILSEQ skips one byte and tries again; EINVAL, a sequence cut off at the end, leaves
      // nothing more to read.
      if (error != EILSEQ) break;
      ++in;
      --in_left;
    }
    char* out = buffer.data();
    std::size_t out_left = buffer.size();
    // A null input makes iconv write out what it still holds and return to its initial state.
    iconv(descriptor_, nullptr, nullptr, &out, &out_left);
    text.append(buffer.data(), buffer.size() - out_left);
    return text;
  }

 private:
  iconv_t descriptor_;
};

}  // namespace

// Steps from one ';' to the next, and the first charset wins: application/json; charset="UTF-8"
// gives "utf-8".
std::optional<std::string> content_type_charset(std::string_view content_type) {
  std::size_t at = content_type.find(';');
  while (at != std::string_view::npos && at < content_type.size()) {
    ++at;
    const std::size_t name_end = content_type.find_first_of("=;", at);
    const std::string name = ascii_lowered(trim_http_blanks(content_type.substr(at, name_end - at)));
    if (name_end == std::string_view::npos) return std::nullopt;
    if (content_type[name_end] == ';') {
      at = name_end;
      continue;
    }
    std::size_t value_start = name_end + 1;
    while (value_start < content_type.size() && is_http_blank(content_type[value_start])) ++value_start;
    std::string value;
    std::size_t value_end = value_start;
    if (value_start < content_type.size() && content_type[value_start] == '"') {
      value_end = value_start + 1;
      while (value_end < content_type.size() && content_type[value_end] != '"') {
        // A backslash stands for the character after it, so an escaped quote does not end the
        // value.
        if (content_type[value_end] == '\\' && value_end + 1 < content_type.size()) ++value_end;
        value.push_back(content_type[value_end]);
        ++value_end;
      }
      // The search starts at the closing quote, so a ';' inside the quotes does not split the
      // value.
      value_end = content_type.find(';', value_end);
    } else {
      value_end = content_type.find(';', value_start);
      value = std::string(trim_http_blanks(content_type.substr(value_start, value_end - value_start)));
    }
    if (name == "charset") return ascii_lowered(trim_http_blanks(value));
    at = value_end;
  }
  return std::nullopt;
}

std::string decode_reply_text(std::string body, std::optional<std::string_view> content_type) {
  const std::optional<std::string> label =
      content_type.has_value() ? content_type_charset(*content_type) : std::nullopt;
  if (!label.has_value() || is_one_of(*label, kUtf8Labels)) return decode_utf8(std::move(body));
  // Has to come before the converter, which would turn byte 0x80 of "iso-8859-1" into U+0080
  // instead of the euro sign.
  if (is_one_of(*label, kWindows1252Labels)) return decode_windows_1252(body);
  if (is_plain_label(*label)) {
    Converter converter(*label);
    if (converter.valid()) return converter.convert(body);
  }
  return decode_utf8(std::move(body));
}

json parse_reply_json(std::string_view text) {
  // A reply nested too deeply, or too large to hold, is no JSON for the caller either: it would be
  // copied into a continuation's request and written out again.
  auto value = parse_json(text);
  // nullptr becomes JSON null, so a failed parse and the reply text "null" look the same to the
  // caller.
  if (!value.has_value()) return nullptr;
  return std::move(value).value();
}

}  // namespace cairn::cloud
