// The host facts that game-integration features ask for.
#pragma once
#include <string>

namespace qelt::host::platform {

// The settings file: data_dir() + "/settings.ini".
std::string settings_path();

}  // namespace qelt::host::platform
