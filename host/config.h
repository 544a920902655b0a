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

inline constexpr const char* kVersion = "0.9.0";

// What the command line asks for besides the Config.
struct StartRequest {
  enum class Action { run, version, usage };
  Action action = Action::run;
  bool install = false;  // --install, its source and its disc
  std::string install_src, install_disc;
  bool launch = false;  // --launch-code and its code
  std::string launch_code;
};

// The built-in defaults: save_dir under HOME (or "."), the rest as declared.
Config default_config();
// The settings GameDir and SaveDir, when not empty.
void apply_settings(Config& c);
// QELT_DLL_DIR, QELT_GAME_DIR and QELT_PATCH_DIR, when set (also to an empty value).
void apply_environment(Config& c);
// Arguments 1 to argc-1; stops at --version and at the first argument it does not know. --nickname stores
// the cleaned name at once and reports it on standard error.
StartRequest apply_command_line(Config& c, int argc, char** argv);

// The usage line, without its newline.
std::string usage_text();

}  // namespace qelt::host
