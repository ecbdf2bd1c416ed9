// The README's commands that save the program's keyring items with secret-tool and put them back,
// followed word for word against a real gnome-keyring. What they put back must be what the program
// reads: an item it does not see makes encryption look not set up, and setting it up again would make
// a second master key, under which none of the notes sealed before open.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "base/json_read.h"
#include "keyring_session.h"
#include "platform/credential_store.h"
#include "support/file_text.h"
#include "support/run_program.h"
#include "support/temp_dir.h"

namespace cairn {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kPassword = "correct horse battery";
constexpr std::string_view kNote = "Surdejen skal hvile natten over.";
constexpr std::string_view kApiKey = "sk-test-0123456789abcdefghij";

// The commands of the README's shell block that begins with the comment line `heading`; empty when
// there is none.
std::string readme_block(std::string_view heading) {
  const std::string readme = testing::read_file(CAIRN_README);
  const std::string fence = "```sh\n";
  const std::size_t heading_at = readme.find(fence + std::string(heading) + "\n");
  if (heading_at == std::string::npos) return {};
  const std::size_t begin = heading_at + fence.size();
  const std::size_t end = readme.find("\n```", begin);
  return end == std::string::npos ? std::string() : readme.substr(begin, end + 1 - begin);
}

json request(std::string_view cmd, json args = json::object()) { return {{"cmd", cmd}, {"args", std::move(args)}}; }

class KeyringBackupTest : public ::testing::Test {
 protected:
  void SetUp() override { CAIRN_SKIP_WITHOUT_TEST_KEYRING(); }

  // One run of `cairn-note --headless` on this test's folders: each request's answer, in request order.
  std::vector<json> run_headless(const std::vector<json>& requests) {
    std::string input;
    for (std::size_t i = 0; i < requests.size(); ++i) {
      json line = requests[i];
      line["id"] = i;
      input += line.dump() + "\n";
    }
    const auto ran = testing::run_program(
        {CAIRN_NOTE_BINARY, "--headless"}, input,
        {{"XDG_DATA_HOME", (home_ / "data").string()}, {"XDG_CONFIG_HOME", (home_ / "config").string()}});
    std::vector<json> answers(requests.size());
    std::istringstream lines(ran.out);
    for (std::string line; std::getline(lines, line);) {
      const json answer = json::parse(line, nullptr, false);
      if (answer.is_object() && answer.contains("id")) answers.at(answer["id"].get<std::size_t>()) = answer;
    }
    return answers;
  }

  // A README block run as a user's shell would run it, in this test's home folder; the first command
  // that fails ends it.
  testing::ProgramRun follow(std::string_view heading) {
    const std::string commands = readme_block(heading);
    EXPECT_FALSE(commands.empty()) << "the README has no block beginning " << heading;
    return testing::run_program({"/bin/sh", "-e", "-c", commands}, "", {{"HOME", (home_ / "home").string()}});
  }

  fs::path backup_folder() const { return home_ / "home" / "cairn-keyring"; }

  testing::TempDir home_;
};

TEST_F(KeyringBackupTest, SavedAndRestoredItemsAreTheOnesTheProgramReads) {
  fs::create_directory(home_ / "home");
  auto first = run_headless({request("crypto_setup", {{"password", kPassword}}),
                             request("crypto_encrypt_note", {{"noteId", "n1"}, {"plaintext", kNote}}),
                             request("cloud_ai_set_key", {{"provider", "openai"}, {"key", kApiKey}})});
  ASSERT_TRUE(first[0]["ok"].is_string()) << first[0];
  const json payload = first[1]["ok"];
  ASSERT_TRUE(payload.is_object()) << first[1];
  ASSERT_EQ(first[2]["ok"], nullptr) << first[2];

  const auto saved = follow("# Save the keyring items");
  ASSERT_EQ(saved.exit_code, 0) << saved.err;
  // Only the items that exist: a file for a provider without a key would go back as an empty key.
  std::vector<std::string> files;
  for (const auto& entry : fs::directory_iterator(backup_folder())) {
    files.push_back(entry.path().filename().string());
    EXPECT_EQ(entry.status().permissions(), fs::perms::owner_read | fs::perms::owner_write) << files.back();
  }
  std::sort(files.begin(), files.end());
  EXPECT_EQ(files, (std::vector<std::string>{"cloud-ai-openai-api-key", "master-key-envelope"}));
  EXPECT_EQ(fs::status(backup_folder()).permissions(), fs::perms::owner_all);
  EXPECT_EQ(testing::read_file(backup_folder() / "cloud-ai-openai-api-key"), kApiKey);

  auto store = platform::secret_service_credential_store();
  ASSERT_EQ(store->remove("zur.izavuredo.ravivev", "master-key-envelope").value(),
            platform::CredentialRemoval::kRemoved);
  ASSERT_EQ(store->remove("cairn-note", "cloud-ai-openai-api-key").value(), platform::CredentialRemoval::kRemoved);
  auto cleared = run_headless({request("crypto_status"), request("cloud_ai_key_status", {{"provider", "openai"}})});
  ASSERT_EQ(cleared[0]["ok"].dump(), R"({"configured":false,"unlocked":false})");
  ASSERT_EQ(cleared[1]["ok"], false);

  const auto restored = follow("# Restore the keyring items");
  ASSERT_EQ(restored.exit_code, 0) << restored.err;
  auto after = run_headless({request("crypto_status"), request("crypto_unlock", {{"password", kPassword}}),
                             request("crypto_decrypt_note", {{"noteId", "n1"}, {"payload", payload}}),
                             request("crypto_setup", {{"password", "another password"}}),
                             request("cloud_ai_key_status", {{"provider", "openai"}}),
                             request("cloud_ai_key_status", {{"provider", "anthropic"}})});
  EXPECT_EQ(after[0]["ok"].dump(), R"({"configured":true,"unlocked":false})");
  EXPECT_EQ(after[1]["ok"], nullptr) << after[1];
  EXPECT_EQ(after[2]["ok"], json(kNote)) << after[2];
  EXPECT_EQ(after[3]["err"], json("Encryption is already set up. Use \"Change password\" instead."));
  EXPECT_EQ(after[4]["ok"], true);
  EXPECT_EQ(after[5]["ok"], false);
}

}  // namespace
}  // namespace cairn
