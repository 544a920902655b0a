/*
 * Builds the per-user paths from the home folder and the settings, moving an older data folder to
 * the current name on the way.
 */
#include "host/data_dir.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "host/settings.h"

namespace qelt::host {

std::string data_dir() {
  const char* home = std::getenv("HOME");
  std::string parent = std::string(home ? home : ".") + "/Library/Application Support/";
  std::string path = parent + "Qelt Ovrix";
  // A failed rename, as when no older folder exists, is ignored: the caller gets the new path
  // either way.
  if (access(path.c_str(), F_OK) != 0) std::rename((parent + "Qelt Native").c_str(), path.c_str());
  return path;
}

std::string log_dir(const std::string& home) { return home + "/Library/Logs/Qelt Ovrix"; }

std::string game_dir_for(const std::string& data) {
  std::string dir = settings::get("GameDir");
  return dir.empty() ? data + "/game" : dir;
}

}  // namespace qelt::host
