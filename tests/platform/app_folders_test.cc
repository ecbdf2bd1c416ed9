#include "platform/app_folders.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <fstream>

#include "support/temp_dir.h"

namespace cairn::platform {
namespace {

// Sets or clears environment variables for one test and puts the old values back.
class ScopedEnvironment {
 public:
  void set(const char* name, const char* value) {
    const char* old = std::getenv(name);
    saved_.push_back({name, old != nullptr, old != nullptr ? old : ""});
    if (value == nullptr) {
      ::unsetenv(name);
    } else {
      ::setenv(name, value, 1);
    }
  }
  ~ScopedEnvironment() {
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
      if (it->had_value) {
        ::setenv(it->name, it->value.c_str(), 1);
      } else {
        ::unsetenv(it->name);
      }
    }
  }

 private:
  struct Saved {
    const char* name;
    bool had_value;
    std::string value;
  };
  std::vector<Saved> saved_;
};

TEST(AppFolders, FollowTheDesktopsFolderVariables) {
  const struct {
    const char* name;
    const char* data_home;
    const char* config_home;
    const char* home;
    const char* data;  // expected, or the failure text
    const char* config;
  } cases[] = {
      {"both set", "/x/data", "/x/config", "/home/u", "/x/data/id", "/x/config/id"},
      {"defaults under home", nullptr, nullptr, "/home/u", "/home/u/.local/share/id", "/home/u/.config/id"},
      {"relative values are ignored", "rel/data", "", "/home/u", "/home/u/.local/share/id", "/home/u/.config/id"},
      {"nothing to go on", nullptr, nullptr, nullptr,
       "could not resolve the application data folder: neither XDG_DATA_HOME nor HOME is an absolute path",
       "could not resolve the application configuration folder: neither XDG_CONFIG_HOME nor HOME is an absolute "
       "path"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedEnvironment environment;
    environment.set("XDG_DATA_HOME", c.data_home);
    environment.set("XDG_CONFIG_HOME", c.config_home);
    environment.set("HOME", c.home);
    const AppFolders folders = resolve_app_folders("id");
    EXPECT_EQ(folders.data.has_value() ? folders.data->string() : folders.data.error().message, c.data);
    EXPECT_EQ(folders.config.has_value() ? folders.config->string() : folders.config.error().message, c.config);
  }
}

TEST(AppFolders, CreatedFoldersAreOwnerOnly) {
  cairn::testing::TempDir temp;
  const auto folder = temp / "a" / "b";
  ASSERT_TRUE(create_owner_only_folder(folder).has_value());
  ASSERT_TRUE(create_owner_only_folder(folder).has_value());  // a second time is fine
  for (const auto& path : {temp / "a", folder}) {
    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u) << path;
  }
}

TEST(AppFolders, AFileInTheWayIsReported) {
  cairn::testing::TempDir temp;
  std::ofstream(temp / "file") << "x";
  const auto created = create_owner_only_folder(temp / "file" / "sub");
  ASSERT_FALSE(created.has_value());
  EXPECT_EQ(created.error().message,
            "could not create folder " + (temp / "file" / "sub").string() + ": Not a directory");
  const auto over_file = create_owner_only_folder(temp / "file");
  ASSERT_FALSE(over_file.has_value());
  EXPECT_EQ(over_file.error().message, "could not create folder " + (temp / "file").string() + ": Not a directory");
}

}  // namespace
}  // namespace cairn::platform
