// The per-user data folder and folder creation.
#pragma once
#include <string>

namespace qelt::host {

// HOME (or ".") + "/Library/Application Support/Qelt Ovrix"; an older "Qelt Native" beside it is moved to
// that name when the folder does not exist yet. The folder itself is not created.
std::string data_dir();

// Creates the folder and every missing parent with mode 0755; failures are ignored.
void mkdirs(const std::string& path);

}  // namespace qelt::host
