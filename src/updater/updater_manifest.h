#pragma once

// The update server's manifest and the versions it names. The manifest is a JSON object:
//   {"version": "0.41.0", "notes": "...", "pub_date": "2025-03-01T12:00:00Z",
//    "platforms": {"linux-x86_64": {"url": "https://...", "signature": "<base64 signature file>"}}}
// "notes" and "pub_date" may be absent or null; other keys are ignored. A server that builds the
// manifest for the asking program may instead give "url" and "signature" at the top, without
// "platforms". Versions are semantic versions ("1.2.3", "1.2.3-beta.1", "+build" ignored, a leading "v"
// allowed) ordered by semantic-version precedence. Pure functions; any thread.

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json_read.h"
#include "base/result.h"

namespace cairn::updater {

struct Version {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::vector<std::string> prerelease;  // the dot-separated identifiers after "-"
};

// Fails with "invalid version `text`".
Result<Version> read_version(std::string_view text);

// Precedence: numbers first; then a version with a prerelease comes before the same one without; then
// prerelease identifiers one by one, numbers below words, numbers by value, words by their bytes, and
// fewer identifiers first when all before them are equal.
std::strong_ordering compare_versions(const Version& a, const Version& b);

// NOLINTNEXTLINE(bugprone-exception-escape): nlohmann::json's null constructor never takes its throwing branch.
struct UpdateManifest {
  std::string version;
  std::optional<std::string> notes;
  std::optional<std::string> date;
  std::string url;        // of the package for the asked target
  std::string signature;  // base64 of its signature file
  json raw;               // the whole manifest as the server sent it
};

// Reads the manifest's entry for `target`. Fails with kUpdaterBadManifestText and the reason, or with
// kUpdaterNoPackageForText and the target.
Result<UpdateManifest> read_update_manifest(std::string_view body, std::string_view target);

}  // namespace cairn::updater
