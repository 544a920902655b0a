// Start-up inside an application bundle: the bundle's Lua patch folder, the folders inside the per-user data
// folder, and the first-launch installation when the game is not installed yet.
#pragma once
#include <functional>
#include <string>
#include <vector>

#include "host/config.h"

namespace qelt::host {

// What the preparation reads of the process.
struct BundleStart {
  std::string exe;                                // the executable's path; empty when it can't be read
  std::function<const char*(const char*)> getenv;  // the environment
  std::vector<std::string> args;                  // the arguments after the program's name
  // The first-launch installation into the data, game and DLL folders; true when the game is installed.
  std::function<bool(const std::string& data, const std::string& game, const std::string& dlls)> install;
};

enum class Prepared {
  outside_bundle,  // nothing changed
  folders_kept,    // the user chose the folders: only the patch folder was set
  ready,           // the game was installed already
  installed,       // the installation ran and succeeded
  install_failed,  // the installation failed or was cancelled
};

// Places the folders of a bundle launch in the Config and runs the installation when the marker (with the
// setting GameDir empty), Qelt.exe, msvcr90.dll or d3dx9_42.dll is missing.
Prepared prepare_bundle(Config& c, const BundleStart& start);

// prepare_bundle with this process's executable, environment and arguments and the interactive installer;
// a failed or cancelled installation ends the process at once with status 0.
void app_prepare(Config& c, int argc, char** argv);

}  // namespace qelt::host
