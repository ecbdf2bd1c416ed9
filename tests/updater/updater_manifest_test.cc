#include "updater/updater_manifest.h"

#include <gtest/gtest.h>

#include <string>

namespace cairn::updater {
namespace {

TEST(UpdateVersion, OrdersBySemanticVersionPrecedence) {
  // Each pair is in ascending order.
  struct Case {
    const char* lower;
    const char* higher;
  };
  const Case cases[] = {
      {"0.40.3", "0.40.4"},
      {"0.40.3", "0.41.0"},
      {"0.40.3", "1.0.0"},
      {"0.9.0", "0.10.0"},  // numbers, not text
      {"1.0.0-alpha", "1.0.0"},
      {"1.0.0-alpha", "1.0.0-alpha.1"},
      {"1.0.0-alpha.1", "1.0.0-alpha.beta"},
      {"1.0.0-beta.2", "1.0.0-beta.11"},
      {"1.0.0-rc.1", "1.0.0"},
      {"1.0.0-1", "1.0.0-a"},
      {"0.40.3", "v0.40.4"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.lower) + " < " + c.higher);
    auto lower = read_version(c.lower);
    auto higher = read_version(c.higher);
    ASSERT_TRUE(lower.has_value() && higher.has_value());
    EXPECT_EQ(compare_versions(*lower, *higher), std::strong_ordering::less);
    EXPECT_EQ(compare_versions(*higher, *lower), std::strong_ordering::greater);
  }
  EXPECT_EQ(compare_versions(read_version("1.2.3+build.7").value(), read_version("1.2.3").value()),
            std::strong_ordering::equal);
}

TEST(UpdateVersion, RefusesWhatIsNotAVersion) {
  for (const char* text : {"", "1.2", "1.2.3.4", "1.x.3", "01.2.3", "1.2.3-", "1.2.3-a..b", "1.2.3-a_b",
                           "99999999999999999999.0.0", " 1.2.3"}) {
    SCOPED_TRACE(text);
    const auto version = read_version(text);
    ASSERT_FALSE(version.has_value());
    EXPECT_EQ(version.error().message, "invalid version `" + std::string(text) + "`");
  }
}

TEST(UpdateManifest, ReadsThisPlatformsEntry) {
  const auto manifest = read_update_manifest(R"({
      "version": "0.41.0", "notes": "Faster search", "pub_date": "2025-03-01T12:00:00Z",
      "platforms": {
        "linux-x86_64": {"url": "https://updates.example/kestri-0.41.0", "signature": "c2ln"},
        "windows-x86_64": {"url": "https://updates.example/setup.exe", "signature": "d2lu"}}})",
                                             "linux-x86_64");
  ASSERT_TRUE(manifest.has_value()) << manifest.error().message;
  EXPECT_EQ(manifest->version, "0.41.0");
  EXPECT_EQ(manifest->notes, "Faster search");
  EXPECT_EQ(manifest->date, "2025-03-01T12:00:00Z");
  EXPECT_EQ(manifest->url, "https://updates.example/kestri-0.41.0");
  EXPECT_EQ(manifest->signature, "c2ln");
  EXPECT_EQ(manifest->raw["platforms"]["windows-x86_64"]["signature"], "d2lu");
}

TEST(UpdateManifest, ReadsAManifestMadeForTheAskingProgram) {
  const auto manifest = read_update_manifest(
      R"({"version": "v0.41.0", "notes": null, "url": "https://updates.example/p", "signature": "c2ln"})",
      "linux-x86_64");
  ASSERT_TRUE(manifest.has_value()) << manifest.error().message;
  EXPECT_EQ(manifest->version, "v0.41.0");
  EXPECT_EQ(manifest->notes, std::nullopt);
  EXPECT_EQ(manifest->date, std::nullopt);
  EXPECT_EQ(manifest->url, "https://updates.example/p");
}

TEST(UpdateManifest, SaysWhatIsWrongWithABadManifest) {
  const std::string bad = "the update server's manifest is not valid: ";
  struct Case {
    const char* name;
    std::string body;
    std::string error;
  };
  const Case cases[] = {
      {"not JSON", "<html>", bad + "it is not JSON"},
      {"nested a million levels deep",
       R"({"version": "1.0.0", "notes": )" + std::string(1'000'000, '[') + std::string(1'000'000, ']') + "}",
       bad + "it is not JSON: nested deeper than 512 levels"},
      {"not an object", "[1]", bad + "invalid type: sequence, expected a map"},
      {"no version", R"({"url": "https://u/p", "signature": "s"})", bad + "missing field `version`"},
      {"a version that is not one", R"({"version": "latest", "url": "https://u/p", "signature": "s"})",
       bad + "invalid version `latest`"},
      {"a number for the version", R"({"version": 41, "url": "https://u/p", "signature": "s"})",
       bad + "field `version`: invalid type: integer `41`, expected a string"},
      {"notes that are not text", R"({"version": "1.0.0", "notes": [], "url": "https://u/p", "signature": "s"})",
       bad + "field `notes`: invalid type: sequence, expected a string"},
      {"no package for this platform",
       R"({"version": "1.0.0", "platforms": {"windows-x86_64": {"url": "https://u/p", "signature": "s"}}})",
       "the update server offers no package for linux-x86_64"},
      {"platforms that are not a map", R"({"version": "1.0.0", "platforms": "linux"})",
       bad + "field `platforms`: invalid type: string \"linux\", expected a map"},
      {"an entry without signature", R"({"version": "1.0.0", "platforms": {"linux-x86_64": {"url": "https://u/p"}}})",
       bad + "missing field `signature`"},
      {"an entry without address", R"({"version": "1.0.0", "platforms": {"linux-x86_64": {"signature": "s"}}})",
       bad + "missing field `url`"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto manifest = read_update_manifest(c.body, "linux-x86_64");
    ASSERT_FALSE(manifest.has_value());
    EXPECT_EQ(manifest.error().message, c.error);
  }
}

}  // namespace
}  // namespace cairn::updater
