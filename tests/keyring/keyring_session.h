#pragma once

// Helpers for tests that run against the throw-away gnome-keyring of tests/support/with_keyring.sh.
// Outside that session they skip, so that running the binary by hand never touches a real keyring.

#include <gtest/gtest.h>
#include <libsecret/secret.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>

namespace cairn::testing {

inline bool in_test_keyring() {
  const char* flag = std::getenv("CAIRN_TEST_KEYRING");
  return flag != nullptr && std::string_view(flag) == "1";
}

#define CAIRN_SKIP_WITHOUT_TEST_KEYRING()                                              \
  do {                                                                                 \
    if (!::cairn::testing::in_test_keyring()) GTEST_SKIP() << "needs with_keyring.sh"; \
  } while (false)

// Locks the session's default collection (the login keyring) the way a screen lock would.
inline void lock_default_collection() {
  GError* error = nullptr;
  SecretService* service = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &error);
  ASSERT_NE(service, nullptr) << (error != nullptr ? error->message : "");
  SecretCollection* collection =
      secret_collection_for_alias_sync(service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &error);
  ASSERT_NE(collection, nullptr) << (error != nullptr ? error->message : "no default collection");
  GList* objects = g_list_append(nullptr, collection);
  GList* locked = nullptr;
  const gint count = secret_service_lock_sync(service, objects, nullptr, &locked, &error);
  g_list_free(objects);
  g_list_free_full(locked, g_object_unref);
  g_object_unref(collection);
  g_object_unref(service);
  ASSERT_EQ(error, nullptr) << error->message;
  ASSERT_EQ(count, 1);
}

// The bytes of the login keyring's file: the daemon rewrites it on every change to its items.
inline std::string login_keyring_file() {
  const std::filesystem::path path = std::filesystem::path(g_get_user_data_dir()) / "keyrings" / "login.keyring";
  std::ifstream file(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(file), {});
}

}  // namespace cairn::testing
