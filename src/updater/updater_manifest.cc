/*
 * Parses the update manifest and the version texts in it, and orders versions.
 * read_update_manifest checks the JSON shape, tests the version with read_version, finds the
 * package entry for the target and copies its texts out. compare_versions works on what
 * read_version accepted and relies on its refusal of leading zeros. The functions share no state
 * and report failures as values.
 */
#include "updater/updater_manifest.h"

#include <algorithm>

#include "base/json_parse.h"
#include "updater/updater_messages.h"

namespace cairn::updater {
namespace {

// Up to 19 digits always fit in 64 bits; longer numbers are refused rather than wrapped.
constexpr std::size_t kMaxNumberDigits = 19;

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool all_digits(std::string_view text) { return !text.empty() && std::all_of(text.begin(), text.end(), is_digit); }

std::optional<std::uint64_t> read_number(std::string_view text) {
  // A lone "0" passes and "01" does not; comparing numbers by their length depends on that.
  if (!all_digits(text) || text.size() > kMaxNumberDigits || (text.size() > 1 && text.front() == '0')) {
    return std::nullopt;
  }
  std::uint64_t value = 0;
  for (const char c : text) value = value * 10 + static_cast<std::uint64_t>(c - '0');
  return value;
}

bool is_identifier(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
    return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
  });
}

// Gives at least one part and keeps empty ones: "1..2" becomes "1", "" and "2", which lets callers
// refuse them. The parts point into `text`.
std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  while (true) {
    const std::size_t end = text.find(separator);
    parts.push_back(text.substr(0, end));
    if (end == std::string_view::npos) return parts;
    text.remove_prefix(end + 1);
  }
}

std::strong_ordering compare_identifiers(std::string_view a, std::string_view b) {
  const bool a_number = all_digits(a);
  const bool b_number = all_digits(b);
  if (a_number && b_number) {
    if (a.size() != b.size()) return a.size() <=> b.size();  // no leading zeros, so longer is larger
    // At equal length the byte order of digits is their numeric order, so no conversion is needed.
    return a.compare(b) <=> 0;
  }
  if (a_number != b_number) return a_number ? std::strong_ordering::less : std::strong_ordering::greater;
  return a.compare(b) <=> 0;
}

Error bad_manifest(std::string reason) { return with_cause(kUpdaterBadManifestText, Error{std::move(reason)}); }

// A text field of `object`: absent or null gives nothing when it may be left out.
Result<std::optional<std::string>> text_field(const json& object, std::string_view key, bool required) {
  // With `required` set, a success always carries a value; read_update_manifest dereferences twice
  // on that ground.
  const auto found = object.find(key);
  if (found == object.end() || found->is_null()) {
    if (required) return missing_field(key);
    return std::optional<std::string>();
  }
  auto text = read_string(*found);
  if (!text.has_value()) return with_cause("field `" + std::string(key) + "`", text.error());
  return std::optional<std::string>(std::move(text).value());
}

}  // namespace

Result<Version> read_version(std::string_view text) {
  const Error invalid{"invalid version `" + std::string(text) + "`"};
  std::string_view rest = text;
  if (rest.starts_with('v')) rest.remove_prefix(1);
  // Build metadata goes before the search for a dash, since it may hold one: "1.2.3+a-b" has no
  // prerelease.
  rest = rest.substr(0, rest.find('+'));
  const std::size_t dash = rest.find('-');
  // For "v1.2.3-beta.1+5" this splits "1.2.3"; "beta.1" is left for the prerelease.
  const std::vector<std::string_view> numbers = split(rest.substr(0, dash), '.');
  if (numbers.size() != 3) return invalid;
  Version version;
  std::uint64_t* fields[] = {&version.major, &version.minor, &version.patch};
  for (std::size_t i = 0; i < 3; ++i) {
    const auto number = read_number(numbers[i]);
    if (!number) return invalid;
    *fields[i] = *number;
  }
  if (dash != std::string_view::npos) {
    for (const std::string_view identifier : split(rest.substr(dash + 1), '.')) {
      // An empty identifier fails, so "1.2.3-" and "1.2.3-a..b" are invalid. Digits must also pass
      // read_number, which rules out "01" and anything over 19 digits.
      if (!is_identifier(identifier) || (all_digits(identifier) && !read_number(identifier))) return invalid;
      version.prerelease.emplace_back(identifier);
    }
  }
  return version;
}

std::strong_ordering compare_versions(const Version& a, const Version& b) {
  if (const auto order = std::tie(a.major, a.minor, a.patch) <=> std::tie(b.major, b.minor, b.patch); order != 0) {
    return order;
  }
  // false orders before true, so 1.0.0-rc, whose list is not empty, comes before 1.0.0; two empty
  // lists are equal.
  if (a.prerelease.empty() || b.prerelease.empty()) return a.prerelease.empty() <=> b.prerelease.empty();
  for (std::size_t i = 0; i < a.prerelease.size() && i < b.prerelease.size(); ++i) {
    if (const auto order = compare_identifiers(a.prerelease[i], b.prerelease[i]); order != 0) return order;
  }
  // One list is a prefix of the other here, so 1.0.0-alpha comes before 1.0.0-alpha.1.
  return a.prerelease.size() <=> b.prerelease.size();
}

Result<UpdateManifest> read_update_manifest(std::string_view body, std::string_view target) {
  auto parsed = parse_json(body);
  if (!parsed.has_value()) {
    return bad_manifest(unparsed_json_error("it is not JSON", parsed.error()).message);
  }
  json manifest = std::move(parsed).value();
  if (!manifest.is_object()) return bad_manifest(invalid_type(manifest, "a map").message);

  auto version = text_field(manifest, "version", true);
  if (!version.has_value()) return bad_manifest(version.error().message);
  // Only a check: the result keeps the text as sent, with a leading "v" if it had one.
  if (auto valid = read_version(**version); !valid.has_value()) return bad_manifest(valid.error().message);
  auto notes = text_field(manifest, "notes", false);
  if (!notes.has_value()) return bad_manifest(notes.error().message);
  auto date = text_field(manifest, "pub_date", false);
  if (!date.has_value()) return bad_manifest(date.error().message);

  // The package entry: this target's under "platforms", or the manifest itself when there is no such map.
  const json* entry = &manifest;
  if (const auto platforms = manifest.find("platforms"); platforms != manifest.end() && !platforms->is_null()) {
    if (!platforms->is_object()) {
      return bad_manifest(with_cause("field `platforms`", invalid_type(*platforms, "a map")).message);
    }
    const auto found = platforms->find(target);
    // A "platforms" map without the target ends here; "url" and "signature" at the top are not
    // tried then.
    if (found == platforms->end() || found->is_null()) {
      return Error{std::string(kUpdaterNoPackageForText) + std::string(target)};
    }
    if (!found->is_object()) {
      return bad_manifest(with_cause("field `" + std::string(target) + "`", invalid_type(*found, "a map")).message);
    }
    // Points into `manifest`, which must stay unmoved until the entry's texts are read.
    entry = &*found;
  }
  auto url = text_field(*entry, "url", true);
  if (!url.has_value()) return bad_manifest(url.error().message);
  auto signature = text_field(*entry, "signature", true);
  if (!signature.has_value()) return bad_manifest(signature.error().message);

  // Members are initialized in the order written, so `raw` takes `manifest` last; the texts moved
  // before it are strings of their own.
  return UpdateManifest{
      .version = std::move(**version),
      .notes = std::move(*notes),
      .date = std::move(*date),
      .url = std::move(**url),
      .signature = std::move(**signature),
      .raw = std::move(manifest),
  };
}

}  // namespace cairn::updater
