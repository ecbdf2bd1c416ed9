/*
 * Decides whether a package was signed with the build's key. Both public functions undo an outer
 * base64 layer, split the text inside into lines and cut the decoded binary line at fixed offsets;
 * the key from read_update_key is what verify_update_package checks against. Verification goes
 * from the file's form to the key id, the package signature and the comment signature, and the
 * first step that fails gives the reason. Both set up libsodium themselves, so callers need no
 * setup.
 */
#include "updater/updater_signature.h"

#include <sodium.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "base/base64.h"
#include "updater/updater_messages.h"

namespace cairn::updater {
namespace {

constexpr std::string_view kUntrustedPrefix = "untrusted comment: ";
constexpr std::string_view kTrustedPrefix = "trusted comment: ";
constexpr std::size_t kKeyIdBytes = 8;
constexpr std::size_t kAlgorithmBytes = 2;

void init_sodium_once() {
  // libsodium picks its implementations once, before the first use; the call is thread-safe.
  [[maybe_unused]] static const int ready = sodium_init();
}

// The bytes of strict base64. Line breaks and blanks are dropped first only where `ignore` names them:
// the files' own lines hold none, but the texts that carry whole files come through settings.
std::optional<std::string> decode_base64(std::string_view text, std::string_view ignore = {}) {
  // Declared outside the branch because `text` is made to view it and is still read after the
  // branch ends.
  std::string kept;
  if (!ignore.empty()) {
    kept.reserve(text.size());
    for (const char c : text) {
      if (ignore.find(c) == std::string_view::npos) kept.push_back(c);
    }
    text = kept;
  }
  auto bytes = read_base64(text);
  if (!bytes.has_value()) return std::nullopt;
  return std::string(bytes->begin(), bytes->end());
}

// The file's lines without their line ends; empty lines at the end are dropped.
std::vector<std::string_view> lines_of(std::string_view text) {
  // These views point into the caller's text, which must outlive them. The lines "a", empty, "b",
  // empty come back as "a", empty, "b": only the empty line at the end goes, so a gap in the
  // middle still counts as a line.
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
  }
  while (!lines.empty() && lines.back().empty()) lines.pop_back();
  return lines;
}

const unsigned char* bytes_of(std::string_view text) { return reinterpret_cast<const unsigned char*>(text.data()); }

// Owns its bytes except for trusted_comment, which views the text given to read_signature_file.
struct SignatureFile {
  std::string algorithm;
  std::string key_id;
  std::string signature;
  std::string_view trusted_comment;
  std::string comment_signature;
};

std::optional<SignatureFile> read_signature_file(std::string_view text) {
  const std::vector<std::string_view> lines = lines_of(text);
  if (lines.size() != 4 || !lines[0].starts_with(kUntrustedPrefix) || !lines[2].starts_with(kTrustedPrefix)) {
    return std::nullopt;
  }
  const auto signature_line = decode_base64(lines[1]);
  const auto comment_signature = decode_base64(lines[3]);
  // The first line must decode to exactly 2 + 8 + 64 = 74 bytes, so the cuts below at 2 and 10
  // stay in range and leave a full signature.
  if (!signature_line || signature_line->size() != kAlgorithmBytes + kKeyIdBytes + crypto_sign_BYTES ||
      !comment_signature || comment_signature->size() != crypto_sign_BYTES) {
    return std::nullopt;
  }
  SignatureFile file{
      .algorithm = signature_line->substr(0, kAlgorithmBytes),
      .key_id = signature_line->substr(kAlgorithmBytes, kKeyIdBytes),
      .signature = signature_line->substr(kAlgorithmBytes + kKeyIdBytes),
      .trusted_comment = lines[2].substr(kTrustedPrefix.size()),
      .comment_signature = *comment_signature,
  };
  // With other algorithms refused here, verify_update_package can treat whatever is not "ED" as
  // "Ed".
  if (file.algorithm != "Ed" && file.algorithm != "ED") return std::nullopt;
  return file;
}

// libsodium answers 0 for a valid signature. It is given no signature length, so `signature` must
// hold 64 bytes, which read_signature_file ensures for both signatures.
bool verifies(std::string_view signature, std::string_view message, const UpdateKey& key) {
  return crypto_sign_verify_detached(bytes_of(signature), bytes_of(message), message.size(), key.public_key.data()) ==
         0;
}

}  // namespace

Result<UpdateKey> read_update_key(std::string_view base64_key_file) {
  init_sodium_once();
  const Error bad_form = with_cause(kUpdaterBadKeyText, Error{std::string(kUpdaterKeyFormText)});
  // The key reaches the build through a setting, where a line break or blank may slip in.
  const auto file = decode_base64(base64_key_file, " \t\r\n");
  if (!file) return bad_form;
  const std::vector<std::string_view> lines = lines_of(*file);
  if (lines.size() != 2 || !lines[0].starts_with(kUntrustedPrefix)) return bad_form;
  const auto key_line = decode_base64(lines[1]);
  // A key line is 2 + 8 + 32 = 42 bytes, with the id at offset 2 and the key at 10. It must say
  // "Ed"; "ED" is accepted only in signatures.
  if (!key_line || key_line->size() != kAlgorithmBytes + kKeyIdBytes + crypto_sign_PUBLICKEYBYTES ||
      !key_line->starts_with("Ed")) {
    return bad_form;
  }
  UpdateKey key;
  std::copy_n(key_line->begin() + kAlgorithmBytes, kKeyIdBytes, key.key_id.begin());
  std::copy_n(key_line->begin() + kAlgorithmBytes + kKeyIdBytes, crypto_sign_PUBLICKEYBYTES, key.public_key.begin());
  return key;
}

Result<void> verify_update_package(std::string_view package, std::string_view base64_signature_file,
                                   const UpdateKey& key) {
  init_sodium_once();
  auto refused = [](std::string_view reason) {
    return with_cause(kUpdaterBadSignatureText, Error{std::string(reason)});
  };
  // Must stay alive as long as `file`, whose trusted comment points into it.
  const auto text = decode_base64(base64_signature_file, " \t\r\n");
  if (!text) return refused(kUpdaterSignatureFormText);
  const auto file = read_signature_file(*text);
  if (!file) return refused(kUpdaterSignatureFormText);
  // The cast matters where char is signed: the byte 0xF0 would otherwise compare as -16 against
  // 240 and never match.
  if (!std::equal(file->key_id.begin(), file->key_id.end(), key.key_id.begin(), key.key_id.end(),
                  [](char a, unsigned char b) { return static_cast<unsigned char>(a) == b; })) {
    return refused(kUpdaterOtherKeyText);
  }
  if (file->algorithm == "ED") {
    // The digest length is part of BLAKE2b's input, so a shorter hash would not be a prefix of
    // this 64-byte one and the signature would not verify.
    std::string hash(crypto_generichash_BYTES_MAX, '\0');
    crypto_generichash(reinterpret_cast<unsigned char*>(hash.data()), hash.size(), bytes_of(package), package.size(),
                       nullptr, 0);
    if (!verifies(file->signature, hash, key)) return refused(kUpdaterPackageMismatchText);
  } else if (!verifies(file->signature, package, key)) {
    return refused(kUpdaterPackageMismatchText);
  }
  // Covering the signature bytes as well ties the comment to this one signature; a comment line
  // taken from another signature file fails here.
  if (!verifies(file->comment_signature, file->signature + std::string(file->trusted_comment), key)) {
    return refused(kUpdaterCommentMismatchText);
  }
  return {};
}

}  // namespace cairn::updater
