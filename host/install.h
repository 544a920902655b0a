// The command-line installer (--install SRC [--install-disc DISC]).
#pragma once
#include <string>

namespace qelt::host {

// Installs into the per-user data folder with the settings InstallFileTable and InstallExeMD5; SIGINT and
// SIGTERM cancel. 0 installed, 1 failed or cancelled.
int app_install(const std::string& source, const std::string& disc);

}  // namespace qelt::host
