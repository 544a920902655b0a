/*
 * Places the settings file directly inside the folder data_dir() returns.
 */
#include "host/platform.h"

#include "host/data_dir.h"

namespace qelt::host::platform {

std::string settings_path() { return data_dir() + "/settings.ini"; }

}  // namespace qelt::host::platform
