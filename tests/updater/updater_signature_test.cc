/*
 * Checks that an update package is accepted only with a signature that fits both its bytes and the
 * key the build trusts. UpdateSigner makes keys and signatures at run time, so no key file is
 * needed. Each test first turns the signer's public key setting into a key with read_update_key,
 * then passes that key to verify_update_package. Refusals are compared by their full message,
 * which shows which check refused the input.
 */
#include "updater/updater_signature.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "updater/update_signer.h"

namespace cairn::updater {
namespace {

using testing::from_base64;
using testing::to_base64;
using testing::UpdateSigner;

// An octal escape ends after three digits, so the E stays a letter; a hex escape would take it as
// another digit.
constexpr std::string_view kPackage = "\177ELF new program bytes";
constexpr std::string_view kRefused = "the update package is refused, its signature is not valid: ";

// The signature text with `from` replaced by `to` in its decoded file.
std::string edited(const std::string& signature, std::string_view from, std::string_view to) {
  std::string file = from_base64(signature);
  // Only the first match is replaced. If `from` is missing, find gives npos and replace throws, so
  // a case can't go on with an unchanged signature.
  file.replace(file.find(from), from.size(), to);
  return to_base64(file);
}

TEST(UpdateSignature, AcceptsOnlyASignatureOfThisPackageByTheTrustedKey) {
  const UpdateSigner trusted;
  const UpdateSigner stranger("\x11\x12\x13\x14\x15\x16\x17\x18");
  // Shares the trusted key's id but not the key, so the id comparison can't tell them apart and
  // the refusal has to come from the signature check itself.
  const UpdateSigner forger = trusted.with_same_id();
  auto key = read_update_key(trusted.public_key_setting());
  ASSERT_TRUE(key.has_value()) << key.error().message;

  const std::string good = trusted.signature_of(kPackage);
  const std::string crlf = to_base64([&] {
    std::string file = from_base64(good);
    // The insert moves the newline to at + 1, so the search resumes at at + 2; from at + 1 it
    // would find the same newline forever. "a\nb" has at = 1, becomes "a\r\nb" and resumes at 3.
    for (std::size_t at = file.find('\n'); at != std::string::npos; at = file.find('\n', at + 2)) file.insert(at, "\r");
    return file;
  }());
  struct Case {
    const char* name;
    std::string package;
    std::string signature;
    std::string error;  // empty: accepted
  };
  // Each refused case breaks one thing. Editing "file:package" leaves the package's own signature
  // intact, so only the signature over the trusted comment can fail.
  const Case cases[] = {
      {"the package itself signed", std::string(kPackage), good, ""},
      {"the package's hash signed", std::string(kPackage), trusted.signature_of(kPackage, "ED"), ""},
      {"lines ending in CR LF", std::string(kPackage), crlf, ""},
      {"the package changed after signing", std::string(kPackage) + "!", good,
       std::string(kRefused) + "it does not match the package"},
      {"the hash of another package", "\177ELF other", trusted.signature_of(kPackage, "ED"),
       std::string(kRefused) + "it does not match the package"},
      {"another key with its own id", std::string(kPackage), stranger.signature_of(kPackage),
       std::string(kRefused) + "it was made with another key than the one this build trusts"},
      {"another key under the trusted key's id", std::string(kPackage), forger.signature_of(kPackage),
       std::string(kRefused) + "it does not match the package"},
      {"the trusted comment changed", std::string(kPackage), edited(good, "file:package", "file:other"),
       std::string(kRefused) + "its trusted comment does not match its signature"},
      {"an unknown algorithm", std::string(kPackage), trusted.signature_of(kPackage, "EX"),
       std::string(kRefused) +
           "it is not a signature file of a signature line and a trusted comment with its own signature"},
      {"not base64", std::string(kPackage), "not a signature!",
       std::string(kRefused) +
           "it is not a signature file of a signature line and a trusted comment with its own signature"},
      {"the trusted comment missing", std::string(kPackage), edited(good, "trusted comment: ", "comment: "),
       std::string(kRefused) +
           "it is not a signature file of a signature line and a trusted comment with its own signature"},
      {"an empty signature", std::string(kPackage), "",
       std::string(kRefused) +
           "it is not a signature file of a signature line and a trusted comment with its own signature"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto verified = verify_update_package(c.package, c.signature, *key);
    if (c.error.empty()) {
      EXPECT_TRUE(verified.has_value()) << verified.error().message;
    } else {
      // Ends the whole test when a bad signature is accepted, because the next line reads an error
      // that would not exist.
      ASSERT_FALSE(verified.has_value());
      EXPECT_EQ(verified.error().message, c.error);
    }
  }
}

TEST(UpdateSignature, ReadsTheKeySettingOrSaysItIsNotValid) {
  const UpdateSigner signer;
  const std::string setting = signer.public_key_setting();
  // Wrapped the way a long setting often is.
  const std::string wrapped = setting.substr(0, 60) + "\n" + setting.substr(60) + "\n";
  auto key = read_update_key(wrapped);
  ASSERT_TRUE(key.has_value()) << key.error().message;
  // Verifying a real signature shows that the wrapped setting gave the right key, not just one
  // that parsed.
  EXPECT_TRUE(verify_update_package(kPackage, signer.signature_of(kPackage), *key).has_value());

  const std::string file = from_base64(setting);
  // Drops the comment line, which leaves the key on the first line instead of the second.
  const std::string key_line = file.substr(file.find('\n') + 1);
  struct Case {
    const char* name;
    std::string setting;
  };
  // The short key decodes to 2 + 8 + 5 = 15 bytes. The last case has the full 2 + 8 + 32 = 42, so
  // only its algorithm letters are wrong.
  const Case cases[] = {
      {"not base64", "RW not a key"},
      {"one line only", to_base64("untrusted comment: key\n")},
      {"no comment line", to_base64(key_line)},
      {"a short key", to_base64("untrusted comment: key\n" + to_base64("Ed12345678short") + "\n")},
      {"an algorithm other than Ed",
       to_base64("untrusted comment: key\n" + to_base64("Et12345678" + std::string(32, 'k')) + "\n")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto read = read_update_key(c.setting);
    ASSERT_FALSE(read.has_value());
    EXPECT_EQ(read.error().message,
              "this build's update key is not valid: it is not a public-key file with an Ed25519 key on its second "
              "line");
  }
}

}  // namespace
}  // namespace cairn::updater
