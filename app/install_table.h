// The table of the game cabinets' members: which member key goes to which path of the game folder.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace qelt::app {

struct InstallFile {
    std::string key;   // "_" and 32 upper-case hexadecimal digits: the member's name in the cabinets
    std::string path;  // relative, "/" between components
    std::uint64_t size = 0;
};

// Reads a table file: one row per line, key TAB path TAB size in decimal; empty lines and lines starting
// with "#" are skipped. Empty on success, else "install file table PATH line N: REASON" (or "install file
// table PATH: " + the system's reason when it can't be read); rows is left empty on failure.
std::string load_install_table(const std::string& path, std::vector<InstallFile>& rows);

}  // namespace qelt::app
