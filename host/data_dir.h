// The per-user data folder and folder creation.
#pragma once
#include <string>

#include "plat/files.h"

namespace qelt::host {

// HOME (or ".") + "/Library/Application Support/Qelt Ovrix"; an older "Qelt Native" beside it is moved to
// that name when the folder does not exist yet. The folder itself is not created.
std::string data_dir();

// home + "/Library/Logs/Qelt Ovrix": the crash logs.
std::string log_dir(const std::string& home);

// The setting GameDir when it is not empty, else data + "/game".
std::string game_dir_for(const std::string& data);

using plat::mkdirs;

}  // namespace qelt::host
