// Folder creation shared by the host and the installer.
#pragma once
#include <string>

namespace plat {

// Creates the folder and every missing parent with mode 0755; failures (an existing folder included) are
// ignored.
void mkdirs(const std::string& path);

}  // namespace plat
