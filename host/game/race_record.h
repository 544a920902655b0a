// Race recording: every multiplayer race as a file of the state feed's JSON lines, one file per race id.
#pragma once
#include <string>

namespace qelt::host::race_record {

// Whether recording was started.
bool on();
// Records into folder from now on: subscribes to the game-state store's changes and events. Once per run.
void start(const std::string& folder);

}  // namespace qelt::host::race_record
