// The Secret Service credential store against a real gnome-keyring: absent, found and failed are
// three different answers, and a locked keyring is never taken for an empty one.

#include "platform/credential_store.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <variant>

#include "keyring_session.h"

namespace cairn::platform {
namespace {

constexpr std::string_view kService = "zur.izavuredo.ravivev.test";

// "absent", the secret, or "error: <text>".
std::string describe(const CredentialRead& read) {
  if (std::holds_alternative<CredentialAbsent>(read)) return "absent";
  if (const auto* failure = std::get_if<Error>(&read)) return "error: " + failure->message;
  return std::string(std::get<SecretText>(read).view());
}

class SecretServiceStoreTest : public ::testing::Test {
 protected:
  void SetUp() override { CAIRN_SKIP_WITHOUT_TEST_KEYRING(); }
  std::shared_ptr<CredentialStore> store_ = secret_service_credential_store();
};

TEST_F(SecretServiceStoreTest, WritesReadsReplacesAndRemovesEntries) {
  EXPECT_EQ(describe(store_->read(kService, "alice")), "absent");
  ASSERT_TRUE(store_->write(kService, "alice", "første hemmelighed").has_value());
  EXPECT_EQ(describe(store_->read(kService, "alice")), "første hemmelighed");
  ASSERT_TRUE(store_->write(kService, "alice", "{\"anden\":\"æøå\"}").has_value());
  EXPECT_EQ(describe(store_->read(kService, "alice")), "{\"anden\":\"æøå\"}");
  // Entries are told apart by both names.
  EXPECT_EQ(describe(store_->read(kService, "bob")), "absent");
  EXPECT_EQ(describe(store_->read("cairn-note", "alice")), "absent");

  auto removed = store_->remove(kService, "alice");
  ASSERT_TRUE(removed.has_value()) << removed.error().message;
  EXPECT_EQ(*removed, CredentialRemoval::kRemoved);
  EXPECT_EQ(describe(store_->read(kService, "alice")), "absent");
  auto again = store_->remove(kService, "alice");
  ASSERT_TRUE(again.has_value()) << again.error().message;
  EXPECT_EQ(*again, CredentialRemoval::kNotFound);
}

TEST_F(SecretServiceStoreTest, ALockedEntryIsAnErrorAndCannotBeOverwritten) {
  ASSERT_TRUE(store_->write(kService, "alice", "hemmelig").has_value());
  cairn::testing::lock_default_collection();
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(describe(store_->read(kService, "alice")), "error: The keyring item is locked");
  // No prompt can be shown here, so the unlock attempt must give up at once rather than wait.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));
  const auto written = store_->write(kService, "alice", "ny");
  ASSERT_FALSE(written.has_value());
  EXPECT_EQ(written.error().message, "Cannot create an item in a locked collection");
  // Nor can it be removed, and it is never reported as not found.
  const auto removed = store_->remove(kService, "alice");
  ASSERT_FALSE(removed.has_value());
  EXPECT_EQ(removed.error().message, "The keyring item is locked");
  // An entry that is not there is still just absent.
  EXPECT_EQ(describe(store_->read(kService, "bob")), "absent");
}

}  // namespace
}  // namespace cairn::platform
