// Windows paths of the game onto host paths: the read-only game folder, its writable overlay "GameFiles" in
// the save folder, and one folder "Drive" + letter in the save folder for every other path.
#pragma once
#include <string>

namespace qelt::host {

// The host path for a Windows path. Paths under "\Games\Qelt" on any drive are game paths: with `writing`
// they map into the overlay, else into the overlay when the file is there and into the game folder when it is
// not. Names the host does not hold in the given case are matched ignoring ASCII case. Never fails.
std::string winpath_to_host(const std::string& path, bool writing);

// The game and save folders of the configuration.
const std::string& game_dir();
const std::string& save_dir();

// The overlay folder: the save folder + "/GameFiles".
std::string overlay_dir();

}  // namespace qelt::host
