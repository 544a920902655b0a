// The start-up configuration of the process.
#pragma once
#include <string>

namespace qelt::host {

struct Config {
  std::string game_dir;   // the read-only game folder
  std::string save_dir;   // holds the writable overlay and the drive folders
  std::string dll_dir;    // second folder searched for guest DLLs
  std::string patch_dir;  // the Lua patch folder
  int verbosity = 0;      // -v 1, -vv 2 (2 traces every host-function call)
  std::string command_line = "\"C:\\Games\\Qelt\\Qelt.exe\"";
};

}  // namespace qelt::host
