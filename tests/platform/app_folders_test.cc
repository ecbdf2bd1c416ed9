#include "platform/app_folders.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "support/file_text.h"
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
    const char* cache_home;
    const char* home;
    const char* data;  // expected, or the failure text
    const char* config;
    const char* cache;
  } cases[] = {
      {"all set", "/x/data", "/x/config", "/x/cache", "/home/u", "/x/data/id", "/x/config/id", "/x/cache/id"},
      {"defaults under home", nullptr, nullptr, nullptr, "/home/u", "/home/u/.local/share/id", "/home/u/.config/id",
       "/home/u/.cache/id"},
      {"relative values are ignored", "rel/data", "", "rel/cache", "/home/u", "/home/u/.local/share/id",
       "/home/u/.config/id", "/home/u/.cache/id"},
      {"nothing to go on", nullptr, nullptr, nullptr, nullptr,
       "could not resolve the application data folder: neither XDG_DATA_HOME nor HOME is an absolute path",
       "could not resolve the application configuration folder: neither XDG_CONFIG_HOME nor HOME is an absolute "
       "path",
       "could not resolve the application cache folder: neither XDG_CACHE_HOME nor HOME is an absolute path"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedEnvironment environment;
    environment.set("XDG_DATA_HOME", c.data_home);
    environment.set("XDG_CONFIG_HOME", c.config_home);
    environment.set("XDG_CACHE_HOME", c.cache_home);
    environment.set("HOME", c.home);
    const AppFolders folders = resolve_app_folders("id");
    EXPECT_EQ(folders.data.has_value() ? folders.data->string() : folders.data.error().message, c.data);
    EXPECT_EQ(folders.config.has_value() ? folders.config->string() : folders.config.error().message, c.config);
    EXPECT_EQ(folders.cache.has_value() ? folders.cache->string() : folders.cache.error().message, c.cache);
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

// The permission bits in octal, or "missing".
std::string mode_of(const std::filesystem::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return "missing";
  char text[8];
  std::snprintf(text, sizeof text, "%o", static_cast<unsigned>(info.st_mode & 07777));
  return text;
}

TEST(AppFolders, EnsuredFoldersAreClosedToOthersAndTheirParentsAreLeftAlone) {
  enum class Before { kNothing, kFolderOpenToOthers, kFile };
  const struct {
    const char* name;
    Before before;
    const char* error;  // the reason after "could not create folder <path>: ", or nullptr
  } cases[] = {
      {"a missing folder is created owner-only", Before::kNothing, nullptr},
      {"an existing folder open to others is closed", Before::kFolderOpenToOthers, nullptr},
      {"a file in its place is refused", Before::kFile, "Not a directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    cairn::testing::TempDir temp;
    // Stands for the desktop's own folder (~/.local/share), which is not ours to change.
    const auto parent = temp / "share";
    ASSERT_EQ(::mkdir(parent.c_str(), 0755), 0);
    ASSERT_EQ(::chmod(parent.c_str(), 0755), 0);
    const auto folder = parent / "id";
    if (c.before == Before::kFolderOpenToOthers) {
      ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
      ASSERT_EQ(::chmod(folder.c_str(), 0755), 0);
    }
    if (c.before == Before::kFile) {
      std::ofstream(folder) << "x";
      ASSERT_EQ(::chmod(folder.c_str(), 0644), 0);
    }

    const auto ensured = ensure_owner_only_folder(folder);
    if (c.error != nullptr) {
      ASSERT_FALSE(ensured.has_value());
      EXPECT_EQ(ensured.error().message, "could not create folder " + folder.string() + ": " + c.error);
      EXPECT_EQ(mode_of(folder), "644");
    } else {
      ASSERT_TRUE(ensured.has_value()) << ensured.error().message;
      EXPECT_EQ(mode_of(folder), "700");
    }
    EXPECT_EQ(mode_of(parent), "755");
  }
}

// A folder whose name changed moves to its new place once, and never over a folder that is there.
TEST(AppFolders, AFolderUnderItsOldNameMovesOnceAndNeverOverAnother) {
  enum class Place { kMissing, kFolder, kFile };
  const struct {
    const char* name;
    Place old_folder;
    Place target_parent;  // the parent of the new place, created by the move when missing
    Place target;
    const char* error;     // the failure text after "<path>: ", or nullptr
    const char* old_mark;  // the mark found under the old name afterwards, "" when it is gone
    const char* new_mark;  // and under the new name
  } cases[] = {
      {"moved to its new place", Place::kFolder, Place::kMissing, Place::kMissing, nullptr, "", "old"},
      {"a folder in the new place stays", Place::kFolder, Place::kFolder, Place::kFolder, nullptr, "old", "new"},
      {"nothing under the old name", Place::kMissing, Place::kFolder, Place::kFolder, nullptr, "", "new"},
      {"neither", Place::kMissing, Place::kMissing, Place::kMissing, nullptr, "", ""},
      {"the new place cannot be made", Place::kFolder, Place::kFile, Place::kMissing, "Not a directory", "old", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    cairn::testing::TempDir temp;
    const auto old_folder = temp / "old-name";
    const auto parent = temp / "id";
    const auto folder = parent / "engine";
    if (c.old_folder == Place::kFolder) {
      std::filesystem::create_directories(old_folder);
      std::ofstream(old_folder / "mark") << "old";
    }
    if (c.target_parent == Place::kFolder) std::filesystem::create_directories(parent);
    if (c.target_parent == Place::kFile) std::ofstream(parent) << "x";
    if (c.target == Place::kFolder) {
      std::filesystem::create_directories(folder);
      std::ofstream(folder / "mark") << "new";
    }

    const auto moved = move_folder_once(old_folder, folder);
    if (c.error != nullptr) {
      ASSERT_FALSE(moved.has_value());
      EXPECT_EQ(moved.error().message, "could not create folder " + parent.string() + ": " + c.error);
    } else {
      EXPECT_TRUE(moved.has_value()) << moved.error().message;
    }
    EXPECT_EQ(cairn::testing::read_file(old_folder / "mark"), c.old_mark);
    EXPECT_EQ(cairn::testing::read_file(folder / "mark"), c.new_mark);
    // A parent the move made is owner-only, as every folder of ours.
    if (c.target_parent == Place::kMissing) {
      EXPECT_EQ(mode_of(parent), "700");
    }
  }
}

}  // namespace
}  // namespace cairn::platform
