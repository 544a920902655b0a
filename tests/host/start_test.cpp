// qelthost's command line, configuration order and start-up folders, as black-box runs of the executable.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/fixtures/run_program.h"
#include "tests/fixtures/temp_dir.h"

namespace fs = std::filesystem;
using fixtures::EnvChanges;

namespace {

const std::string kUsage =
    "usage: qelthost [--version] [--game-dir D] [--dll-dir D] [--save-dir D] [--patch-dir D] [--nickname NAME] "
    "[--launch-code CODE] [--install SRC [--install-disc DISC]] [-v|-vv]\n";

// Each run is a new process whose HOME is a temporary folder, so the settings and folders of the
// user who runs the tests stay out of the results. Runs within one test share that folder, and
// what one stores the next one finds.
class Start : public testing::Test {
 protected:
  Start() { fs::create_directories(data_dir()); }

  fixtures::Run run(std::vector<std::string> args, EnvChanges env = {}) {
    args.insert(args.begin(), QELTHOST_PATH);
    env.emplace("HOME", home.path);
    // These defaults come after the test's own entries, which win: a test that passes
    // QELT_GAME_DIR gets its value, and otherwise the variable is removed from the environment.
    for (const char* name : {"QELT_GAME_DIR", "QELT_DLL_DIR", "QELT_PATCH_DIR"}) env.emplace(name, std::nullopt);
    return fixtures::run_program(args, env, home.path, out.path);
  }
  std::string data_dir() const { return home.path + "/Library/Application Support/Qelt Ovrix"; }
  void settings(const std::string& text) { write_file(data_dir() + "/settings.ini", text); }

  TempDir home, out;
};

TEST_F(Start, VersionUsageAndTheirExitCodes) {
  struct Case {
    std::vector<std::string> args;
    int code;
    std::string out, err;
  };
  // Arguments are read from left to right. An unknown one gives the usage and code 2 even when
  // --version follows, and --game-dir takes the next argument whatever it looks like, so --version
  // becomes a folder name. Without a value the folder is empty, which leaves /Qelt.exe. A missing
  // game gives code 3.
  const Case cases[] = {
      {{"--version"}, 0, "0.9.0\n", ""},
      {{"-v", "--version"}, 0, "0.9.0\n", ""},
      {{"--game-dir", "/nowhere", "--version"}, 0, "0.9.0\n", ""},
      {{"--bogus"}, 2, "", kUsage},
      {{"--game-dir=X"}, 2, "", kUsage},
      {{"--bogus", "--version"}, 2, "", kUsage},
      {{"--game-dir"}, 3, "", "/Qelt.exe not found\n"},
      {{"--game-dir", "/nowhere"}, 3, "", "/nowhere/Qelt.exe not found\n"},
      {{"--game-dir", "--version"}, 3, "", "--version/Qelt.exe not found\n"},
  };
  for (const Case& c : cases) {
    const fixtures::Run r = run(c.args);
    const std::string what = testing::PrintToString(c.args);
    EXPECT_EQ(r.exit.code, c.code) << what;
    EXPECT_EQ(r.out, c.out) << what;
    EXPECT_EQ(r.err, c.err) << what;
  }
}

TEST_F(Start, GameFolderFromSettingsThenEnvironmentThenCommandLine) {
  settings("GameDir=/from-settings\n");
  struct Case {
    EnvChanges env;
    std::vector<std::string> args;
    std::string err;
  };
  // A variable that is set but empty still overrides the settings file, so the third case looks
  // for /Qelt.exe and not for the folder in the settings.
  const Case cases[] = {
      {{}, {}, "/from-settings/Qelt.exe not found\n"},
      {{{"QELT_GAME_DIR", "/from-env"}}, {}, "/from-env/Qelt.exe not found\n"},
      {{{"QELT_GAME_DIR", ""}}, {}, "/Qelt.exe not found\n"},
      {{{"QELT_GAME_DIR", "/from-env"}}, {"--game-dir", "/from-args"}, "/from-args/Qelt.exe not found\n"},
  };
  for (const Case& c : cases) {
    const fixtures::Run r = run(c.args, c.env);
    EXPECT_EQ(r.exit.code, 3) << c.err;
    EXPECT_EQ(r.err, c.err);
  }
}

TEST_F(Start, TheOverlayFolderGoesIntoTheSaveFolder) {
  // The run ends with code 3 because there is no game, yet the folders exist afterwards: they are
  // created before the game is looked for.
  const fixtures::Run plain = run({});
  EXPECT_EQ(plain.exit.code, 3);
  EXPECT_TRUE(fs::is_directory(home.path + "/Library/Application Support/QeltNative/GameFiles"));
  EXPECT_TRUE(fs::is_directory(home.path + "/Library/Logs/Qelt Ovrix"));

  settings("SaveDir=" + home.path + "/from-settings\n");
  run({});
  EXPECT_TRUE(fs::is_directory(home.path + "/from-settings/GameFiles"));
  run({"--save-dir", home.path + "/from-args"});
  EXPECT_TRUE(fs::is_directory(home.path + "/from-args/GameFiles"));
}

TEST_F(Start, WithoutHomeTheFoldersAreRelativeAndThereIsNoLogFolder) {
  // Calls run_program directly because run would supply a HOME. The relative folders are then
  // expected below home.path, which is passed in its place.
  const fixtures::Run r = fixtures::run_program({QELTHOST_PATH}, {{"HOME", std::nullopt}}, home.path, out.path);
  EXPECT_EQ(r.exit.code, 3);
  EXPECT_TRUE(fs::is_directory(home.path + "/Library/Application Support/QeltNative/GameFiles"));
  EXPECT_FALSE(fs::exists(home.path + "/Library/Logs"));
}

TEST_F(Start, NicknameIsCleanedStoredAndReported) {
  struct Case {
    std::string name, clean;
  };
  // Cleaning drops the exclamation mark and the dollar sign but keeps letters, digits, underscore,
  // dot and space. The second name has 20 letters and is cut to 15.
  const Case cases[] = {
      {"Ma!x_1.$ Z", "Max_1. Z"},
      {"ABCDEFGHIJKLMNOPQRST", "ABCDEFGHIJKLMNO"},
  };
  for (const Case& c : cases) {
    // With --version the program ends early, so this also shows that the name is stored and
    // reported before that.
    const fixtures::Run r = run({"--nickname", c.name, "--version"});
    EXPECT_EQ(r.exit.code, 0) << c.name;
    EXPECT_EQ(r.err, "nickname: " + c.clean + "\n");
    EXPECT_NE(read_file(data_dir() + "/settings.ini").find("Nickname=" + c.clean + "\n"), std::string::npos);
  }
}

TEST_F(Start, InstallWithoutASourceAsksForOneAndFails) {
  // The variable is removed so that a value in the environment of the test run cannot supply the
  // source.
  const fixtures::Run r = run({"--install"}, {{"QELT_INSTALL_SRC", std::nullopt}});
  EXPECT_EQ(r.exit.code, 1);
  EXPECT_EQ(r.out.rfind("error Welcome to Qelt: The game data is not bundled with this app.", 0), 0u) << r.out;
  EXPECT_FALSE(fs::exists(data_dir() + "/game"));
}

}  // namespace
