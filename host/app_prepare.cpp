/*
 * Points the Config at the bundle's patch folder and the per-user data folders, then runs the
 * installation if needed files are missing. app_prepare gathers the process's state and the
 * installer into a BundleStart, and prepare_bundle decides from that, the stored settings and the
 * disk. Folders named by the user end the work before the data folder is asked for.
 */
#include "host/app_prepare.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>

#include "host/data_dir.h"
#include "host/install.h"
#include "host/settings.h"
#include "plat/bundle.h"

namespace qelt::host {
namespace {

bool exists(const std::string& path) { return ::access(path.c_str(), F_OK) == 0; }

}  // namespace

Prepared prepare_bundle(Config& c, const BundleStart& start) {
  const std::optional<std::string> resources = plat::bundle_resources(start.exe);
  if (!resources) return Prepared::outside_bundle;
  auto given = [&](const char* option) {
    return std::find(start.args.begin(), start.args.end(), option) != start.args.end();
  };
  // Set before the folder checks, so a launch with the user's own folders still gets the bundle's
  // patches.
  if (!start.getenv("QELT_PATCH_DIR") && !given("--patch-dir")) c.patch_dir = *resources + "/patches";
  if (start.getenv("QELT_GAME_DIR") || start.getenv("QELT_DLL_DIR") || given("--game-dir") || given("--dll-dir") ||
      given("--save-dir"))
    return Prepared::folders_kept;

  const std::string data = data_dir();
  c.dll_dir = data + "/dlls";
  c.save_dir = data + "/save";
  if (std::string dir = settings::get("SaveDir"); !dir.empty()) c.save_dir = dir;
  const bool own_game_dir = settings::get("GameDir").empty();
  c.game_dir = game_dir_for(data);

  // The marker counts only while GameDir is empty: a folder chosen there is ready without it as
  // long as Qelt.exe and both DLLs exist.
  const bool needed = (own_game_dir && !exists(c.game_dir + "/.install-complete")) ||
                      !exists(c.game_dir + "/Qelt.exe") || !exists(c.dll_dir + "/msvcr90.dll") ||
                      !exists(c.dll_dir + "/d3dx9_42.dll");
  if (!needed) return Prepared::ready;
  return start.install(data, c.game_dir, c.dll_dir) ? Prepared::installed : Prepared::install_failed;
}

void app_prepare(Config& c, int argc, char** argv) {
  BundleStart start;
  start.exe = plat::executable_path();
  start.getenv = [](const char* name) -> const char* { return std::getenv(name); };
  // With argc 0 both ends are argv, which gives an empty list instead of a start past the end.
  start.args.assign(argv + std::min(argc, 1), argv + argc);
  start.install = first_launch;
  if (prepare_bundle(c, start) == Prepared::install_failed) ::_exit(0);
}

}  // namespace qelt::host
