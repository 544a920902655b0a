/*
 * Checks how the data folder is derived from HOME, when an older folder is renamed to the current
 * name, and where the game folder lies. The fixture gives each test an empty home, so a test
 * builds just the folders it needs and then looks at the disk after the call. HOME and the working
 * folder belong to the whole process, so they are put back afterwards.
 */
#include "host/data_dir.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <optional>

#include "host/settings.h"
#include "tests/fixtures/temp_dir.h"

namespace fs = std::filesystem;
using qelt::host::data_dir;
using qelt::host::game_dir_for;
using qelt::host::mkdirs;

namespace {

// Points HOME at a fresh folder for one test and puts the old value back.
class DataDirTest : public testing::Test {
 protected:
  void SetUp() override {
    // An unset HOME leaves saved_ empty, which TearDown tells apart from a HOME set to an empty
    // string.
    if (const char* home = std::getenv("HOME")) saved_ = home;
    setenv("HOME", home_.path.c_str(), 1);
  }
  void TearDown() override {
    if (saved_) setenv("HOME", saved_->c_str(), 1);
    else unsetenv("HOME");
  }
  std::string support() const { return home_.path + "/Library/Application Support/"; }
  TempDir home_;
  std::optional<std::string> saved_;
};

}  // namespace

TEST_F(DataDirTest, NamesTheFolderWithoutCreatingIt) {
  EXPECT_EQ(data_dir(), support() + "Qelt Ovrix");
  EXPECT_FALSE(fs::exists(support()));
}

TEST_F(DataDirTest, MovesTheOlderFolderOnlyWhenTheNewOneIsMissing) {
  mkdirs(support() + "Qelt Native");
  write_file(support() + "Qelt Native/settings.ini", "Vsync=0\n");
  EXPECT_EQ(data_dir(), support() + "Qelt Ovrix");
  EXPECT_EQ(read_file(support() + "Qelt Ovrix/settings.ini"), "Vsync=0\n");
  EXPECT_FALSE(fs::exists(support() + "Qelt Native"));

  mkdirs(support() + "Qelt Native");
  // Called for its effect: asking for the path is what would trigger the move.
  data_dir();
  EXPECT_TRUE(fs::exists(support() + "Qelt Native"));  // both present: nothing moves
  EXPECT_TRUE(fs::exists(support() + "Qelt Ovrix/settings.ini"));
}

TEST_F(DataDirTest, WithoutHomeTheFolderIsRelative) {
  unsetenv("HOME");
  // The expected path is relative, so the test works inside the temporary home. getcwd allocates
  // the buffer, which is freed after the way back.
  char* cwd = getcwd(nullptr, 0);
  ASSERT_EQ(chdir(home_.path.c_str()), 0);
  EXPECT_EQ(data_dir(), "./Library/Application Support/Qelt Ovrix");
  ASSERT_EQ(chdir(cwd), 0);
  std::free(cwd);
}

TEST_F(DataDirTest, MkdirsMakesEveryMissingFolder) {
  std::string deep = home_.path + "/a/b c/d";
  mkdirs(deep);
  EXPECT_TRUE(fs::is_directory(deep));
  mkdirs(deep);  // existing folders are fine
  // The trailing slash must not stop the last folder from being made.
  mkdirs(home_.path + "/a/x/");
  EXPECT_TRUE(fs::is_directory(home_.path + "/a/x"));
  write_file(home_.path + "/file", "");
  mkdirs(home_.path + "/file/sub");  // a failure is silent
  EXPECT_FALSE(fs::exists(home_.path + "/file/sub"));
}

TEST_F(DataDirTest, TheGameFolderIsTheSettingWhenItIsSetElseInsideTheDataFolder) {
  mkdirs(support() + "Qelt Ovrix");
  ASSERT_TRUE(qelt::host::settings::set("GameDir", ""));
  EXPECT_EQ(game_dir_for("/data"), "/data/game");
  ASSERT_TRUE(qelt::host::settings::set("GameDir", "/elsewhere/Qelt"));
  EXPECT_EQ(game_dir_for("/data"), "/elsewhere/Qelt");
  // Cleared so that the path does not carry over to a later test.
  qelt::host::settings::set("GameDir", "");
}
