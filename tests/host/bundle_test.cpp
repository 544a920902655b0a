// The first launch of an application bundle as black-box runs: the sample game's qelthost copied into
// "Qelt Ovrix.app/Contents/MacOS/", installing from a fixture disc whose game is the sample game.
#include <gtest/gtest.h>
#include <sys/statvfs.h>

#include <filesystem>
#include <map>
#include <string>

#include "fixture_disc.h"
#include "fixture_tools.h"
#include "tests/fixtures/run_program.h"
#include "tests/fixtures/temp_dir.h"

namespace fs = std::filesystem;
using qelt::app::test::FixtureDisc;
using qelt::app::test::read_tree;

namespace {

// The fixture disc with the sample game's Qelt.exe (the patch folder's) and sample.dll.
const FixtureDisc& sample_disc() {
  // Static, so the disc files stay on disk for every test that uses them. It is declared before
  // the disc description and so is destroyed after it.
  static TempDir dir;
  // Built on the first call and shared from then on. The images folder can go when the lambda
  // ends, because both files have been read into the options by then.
  static const FixtureDisc d = [] {
    TempDir images;
    fixtures::run_program({MAKE_SAMPLE_GAME_PATH, images.path}, {}, images.path, images.path);
    qelt::app::test::FixtureDiscOptions options;
    options.patched_exe = read_file(images / "Qelt.exe");
    options.game_files.push_back({"sample.dll", read_file(images / "sample.dll")});
    return qelt::app::test::make_fixture_disc(dir.path, options);
  }();
  return d;
}

class Bundle : public testing::Test {
 protected:
  void SetUp() override {
    struct statvfs st;
    // Counts the blocks open to ordinary users in decimal gigabytes: 2,000,000 blocks of 4096
    // bytes are 8.192 GB, so the test is skipped. If statvfs itself fails, the test goes ahead.
    if (statvfs(home.path.c_str(), &st) == 0 && double(st.f_bavail) * double(st.f_frsize) / 1e9 < 8.6)
      GTEST_SKIP() << "the installer needs 8.6 GB free in " << home.path;
    // A copy, not a link: the executable's path is resolved through /proc/self/exe.
    fs::create_directories(fs::path(exe).parent_path());
    fs::copy_file(QELTHOST_SAMPLE_PATH, exe);
    fs::create_directories(data());
    // The table and checksum describe the fixture disc, whose files differ from those of a real
    // one. The data folder thus exists before the first launch, but holds no game yet.
    write_file(data() + "/settings.ini",
               "InstallFileTable=" + sample_disc().table + "\nInstallExeMD5=" + sample_disc().exe_md5 + "\n");
  }

  std::string data() const { return home.path + "/Library/Application Support/Qelt Ovrix"; }
  // emplace leaves an existing entry alone, so the values a test passes win. The other names are
  // given no value, which keeps the settings and display of the machine running the tests out of
  // the child process.
  fixtures::Run start(fixtures::EnvChanges env) {
    for (const char* name : {"QELT_GAME_DIR", "QELT_DLL_DIR", "QELT_PATCH_DIR", "QELT_INSTALL_SRC",
                             "QELT_INSTALL_HEADLESS", "DISPLAY", "WAYLAND_DISPLAY"})
      env.emplace(name, std::nullopt);
    env.emplace("HOME", home.path);
    env.emplace("SDL_VIDEODRIVER", "dummy");
    return fixtures::run_program({exe}, env, home.path, out.path);
  }

  // Must stay above exe, whose initializer reads home.path; members are initialized in the order
  // they are declared.
  TempDir home, out;
  const std::string exe = home.path + "/Qelt Ovrix.app/Contents/MacOS/qelthost";
};

TEST_F(Bundle, AHeadlessFirstLaunchInstallsThenRunsTheGameAndTheNextStartInstallsNothing) {
  const fixtures::EnvChanges headless = {{"QELT_INSTALL_HEADLESS", "1"}, {"QELT_INSTALL_SRC", sample_disc().iso}};
  const fixtures::Run first = start(headless);
  EXPECT_EQ(first.exit.code, 42) << first.err;
  EXPECT_EQ(first.out, "");
  // The marker is written by the installer and is not on the disc, so it is checked and then
  // erased before the trees are compared.
  auto game = read_tree(data() + "/game");
  EXPECT_EQ(game[".install-complete"], "1\n");
  game.erase(".install-complete");
  EXPECT_EQ(game, sample_disc().game);
  EXPECT_EQ(read_tree(data() + "/dlls"), sample_disc().dlls);
  for (const char* leftover : {"/tmp", "/game.partial", "/dlls.partial"})
    EXPECT_FALSE(fs::exists(data() + leftover)) << leftover;
  // Ties exit code 42 to the sample game's own return value, which shows that the game ran in the
  // same start that installed it.
  EXPECT_NE(first.err.find("[host] entry returned kind=0 ret=42"), std::string::npos) << first.err;

  // A source the installer could not read: the start only succeeds when it does not install.
  const auto before = read_tree(data());
  const fixtures::Run second = start({{"QELT_INSTALL_HEADLESS", "1"}, {"QELT_INSTALL_SRC", home / "missing.iso"}});
  EXPECT_EQ(second.exit.code, 42) << second.err;
  EXPECT_EQ(second.err.find("[install]"), std::string::npos) << second.err;
  auto after = read_tree(data());
  EXPECT_EQ(after, before);
}

TEST_F(Bundle, AFirstLaunchWithoutASourceEndsWithZero) {
  // Headless without a source ends quietly. It leaves no game behind, so the next start is still a
  // first launch.
  const fixtures::Run headless = start({{"QELT_INSTALL_HEADLESS", "1"}});
  EXPECT_EQ(headless.exit.code, 0);
  EXPECT_EQ(headless.out, "");
  EXPECT_EQ(headless.err, "");

  // With neither display variable set, the welcome text and the command to run go to standard
  // error, and the exit code is still zero.
  const fixtures::Run no_display = start({});
  EXPECT_EQ(no_display.exit.code, 0);
  EXPECT_EQ(no_display.out, "");
  EXPECT_EQ(no_display.err,
            "Welcome to Qelt: The game data is not bundled with this app. Choose your Qelt disc image (Qelt.iso), a "
            "mounted or extracted Qelt disc, or an existing installed Qelt folder. It will be copied to "
            "~/Library/Application Support/Qelt Ovrix (about 8 GB).\n"
            "Choose: Run \"" + exe + "\" --install PATH, where PATH is Qelt.iso, the Qelt disc folder or an installed "
            "Qelt folder.\n");
  EXPECT_FALSE(fs::exists(data() + "/game"));
}

}  // namespace
