// The installer as start-up runs it: from the command line (--install SRC [--install-disc DISC]) and at the
// first launch of an application bundle.
#pragma once
#include <string>

namespace qelt::host {

// Installs into the per-user data folder with the settings InstallFileTable and InstallExeMD5; SIGINT and
// SIGTERM cancel. 0 installed, 1 failed or cancelled.
int app_install(const std::string& source, const std::string& disc);

// The first-launch installation (interactive, or headless with QELT_INSTALL_HEADLESS) into the data, game and
// DLL folders, with the same settings; true when the game is installed.
bool first_launch(const std::string& data, const std::string& game, const std::string& dlls);

}  // namespace qelt::host
