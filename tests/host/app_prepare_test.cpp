// The folders of a bundle launch and when the first-launch installation runs, with the executable path, the
// environment, the arguments and the installer injected.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "host/app_prepare.h"
#include "host/settings.h"
#include "tests/fixtures/temp_dir.h"

namespace fs = std::filesystem;
using qelt::host::BundleStart;
using qelt::host::Config;
using qelt::host::Prepared;

namespace {

// The expected patch folder is derived from the executable path: up from Contents/MacOS to
// Contents, then Resources/patches. The tests create neither path, so a case can pass only if the
// text of the path is enough.
const std::string kBundleExe = "/Games/Qelt Ovrix.app/Contents/MacOS/qelthost";
const std::string kPatches = "/Games/Qelt Ovrix.app/Contents/Resources/patches";

class AppPrepare : public testing::Test {
 protected:
  // One home folder serves the whole suite, so files and settings left by one test or case are
  // still there for the next. Each therefore clears what it depends on before it calls
  // prepare_bundle.
  static void SetUpTestSuite() {
    home = new TempDir;
    setenv("HOME", home->path.c_str(), 1);
  }
  static void TearDownTestSuite() { delete home; }

  static std::string data() { return home->path + "/Library/Application Support/Qelt Ovrix"; }
  // Makes the parent folders first, so a case can list files in any order. The content is a bare
  // "x": the cases that end in ready show that the presence of the marker, the executable and the
  // DLLs is enough.
  static void touch(const std::string& path) {
    fs::create_directories(fs::path(path).parent_path());
    write_file(path, "x");
  }

  static TempDir* home;
};
TempDir* AppPrepare::home = nullptr;

// The start-up folders as the command line left them.
Config given_config() {
  Config c;
  c.game_dir = "/given/game";
  c.save_dir = "/given/save";
  c.dll_dir = "/given/dlls";
  c.patch_dir = "/given/patches";
  return c;
}

TEST_F(AppPrepare, FoldersAndTheInstallationCheck) {
  struct Case {
    const char* name;
    std::string exe;
    std::map<std::string, std::string> env;
    std::vector<std::string> args;
    // A key left out here is stored as an empty string before the run, which counts as not set.
    std::map<std::string, std::string> settings;  // GameDir, SaveDir
    std::vector<std::string> files;               // below the home folder; "DATA" is the data folder
    Prepared result;
    Config want;
  };
  const std::string data = AppPrepare::data();
  const std::string game = data + "/game", dlls = data + "/dlls", save = data + "/save";
  const std::string own = home->path + "/own-game";
  const Config given = given_config();
  // Starts from the given config, so a case names just the four folders and every other field
  // keeps its default.
  auto with = [&](std::string game_dir, std::string save_dir, std::string dll_dir, std::string patch_dir) {
    Config c = given;
    c.game_dir = std::move(game_dir);
    c.save_dir = std::move(save_dir);
    c.dll_dir = std::move(dll_dir);
    c.patch_dir = std::move(patch_dir);
    return c;
  };
  const std::vector<std::string> installed = {"DATA/game/.install-complete", "DATA/game/Qelt.exe",
                                              "DATA/dlls/msvcr90.dll", "DATA/dlls/d3dx9_42.dll"};
  // The cases fix the precedence. One folder option or variable is enough to keep the game, save
  // and DLL folders and skip the check, while the patch folder still moves to the bundle unless it
  // was named itself. QELT_PATCH_DIR counts as named even when empty. Otherwise a game in the data
  // folder needs its marker, Qelt.exe and both DLLs, but a GameDir folder needs no marker.
  const Case cases[] = {
      {"outside a bundle, the game missing", "/usr/bin/qelthost", {}, {}, {}, {}, Prepared::outside_bundle, given},
      {"an unreadable executable path", "", {}, {}, {}, {}, Prepared::outside_bundle, given},
      {"--save-dir: the patch folder, no check", kBundleExe, {}, {"--save-dir", "/s"}, {}, {},
       Prepared::folders_kept, with(given.game_dir, given.save_dir, given.dll_dir, kPatches)},
      {"--patch-dir and QELT_GAME_DIR: nothing", kBundleExe, {{"QELT_GAME_DIR", "/g"}}, {"--patch-dir", "/p"}, {},
       {}, Prepared::folders_kept, given},
      {"QELT_PATCH_DIR and QELT_DLL_DIR: nothing", kBundleExe, {{"QELT_PATCH_DIR", ""}, {"QELT_DLL_DIR", "/d"}},
       {}, {}, {}, Prepared::folders_kept, given},
      {"installed with its marker", kBundleExe, {}, {}, {}, installed, Prepared::ready,
       with(game, save, dlls, kPatches)},
      {"SaveDir set", kBundleExe, {}, {}, {{"SaveDir", "/my/saves"}}, installed, Prepared::ready,
       with(game, "/my/saves", dlls, kPatches)},
      {"GameDir with Qelt.exe and no marker, both DLLs", kBundleExe, {}, {}, {{"GameDir", own}},
       {"own-game/Qelt.exe", "DATA/dlls/msvcr90.dll", "DATA/dlls/d3dx9_42.dll"}, Prepared::ready,
       with(own, save, dlls, kPatches)},
      {"no marker in the data folder's game", kBundleExe, {}, {}, {},
       {"DATA/game/Qelt.exe", "DATA/dlls/msvcr90.dll", "DATA/dlls/d3dx9_42.dll"}, Prepared::installed,
       with(game, save, dlls, kPatches)},
      {"only msvcr90.dll missing", kBundleExe, {}, {}, {},
       {"DATA/game/.install-complete", "DATA/game/Qelt.exe", "DATA/dlls/d3dx9_42.dll"}, Prepared::installed,
       with(game, save, dlls, kPatches)},
      {"only d3dx9_42.dll missing, GameDir set", kBundleExe, {}, {}, {{"GameDir", own}},
       {"own-game/Qelt.exe", "DATA/dlls/msvcr90.dll"}, Prepared::installed, with(own, save, dlls, kPatches)},
      {"Qelt.exe missing", kBundleExe, {}, {}, {},
       {"DATA/game/.install-complete", "DATA/dlls/msvcr90.dll", "DATA/dlls/d3dx9_42.dll"}, Prepared::installed,
       with(game, save, dlls, kPatches)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Both possible game folders go, or files from the case before could turn an expected
    // installation into ready.
    fs::remove_all(data);
    fs::remove_all(own);
    for (const char* key : {"GameDir", "SaveDir"}) {
      const auto it = c.settings.find(key);
      qelt::host::settings::set(key, it == c.settings.end() ? "" : it->second);
    }
    // Cutting four characters drops "DATA" and keeps the slash: "DATA/game/Qelt.exe" becomes the
    // data folder plus "/game/Qelt.exe".
    for (const std::string& file : c.files)
      touch(file.rfind("DATA/", 0) == 0 ? data + file.substr(4) : home->path + "/" + file);

    std::vector<std::vector<std::string>> runs;
    BundleStart start;
    start.exe = c.exe;
    // Null means unset and differs from an empty value. The returned pointer refers to the case's
    // own map, which outlives the call.
    start.getenv = [&](const char* name) -> const char* {
      const auto it = c.env.find(name);
      return it == c.env.end() ? nullptr : it->second.c_str();
    };
    start.args = c.args;
    // Records its folders and creates nothing, so the installed result comes from the returned
    // true and not from a second look at the disk.
    start.install = [&](const std::string& d, const std::string& g, const std::string& l) {
      runs.push_back({d, g, l});
      return true;
    };
    Config config = given;
    EXPECT_EQ(qelt::host::prepare_bundle(config, start), c.result);
    EXPECT_EQ(config.game_dir, c.want.game_dir);
    EXPECT_EQ(config.save_dir, c.want.save_dir);
    EXPECT_EQ(config.dll_dir, c.want.dll_dir);
    EXPECT_EQ(config.patch_dir, c.want.patch_dir);
    // Exactly one run is expected, given the data, game and DLL folders in that order. With
    // GameDir set, the second is that folder and the DLLs still go below the data folder.
    if (c.result == Prepared::installed) {
      EXPECT_EQ(runs, (std::vector<std::vector<std::string>>{{data, c.want.game_dir, dlls}}));
    } else {
      EXPECT_TRUE(runs.empty());
    }
  }
}

TEST_F(AppPrepare, AFailedInstallationIsReported) {
  // With no data folder and no GameDir the check must fail, so the installer is called and its
  // false decides the result.
  fs::remove_all(data());
  qelt::host::settings::set("GameDir", "");
  BundleStart start;
  start.exe = kBundleExe;
  start.getenv = [](const char*) -> const char* { return nullptr; };
  start.install = [](const std::string&, const std::string&, const std::string&) { return false; };
  Config config = given_config();
  EXPECT_EQ(qelt::host::prepare_bundle(config, start), Prepared::install_failed);
}

}  // namespace
