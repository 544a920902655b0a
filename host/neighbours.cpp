// The stand-ins: each does the least that start-up and the boot need of its service.
#include "host/neighbours.h"

#include "host/game/platform.h"

namespace qelt::host {

// This feature registers nothing: the game's calls of its exports bind to placeholders.
void init_lua_patch_and_feed() {}

// The uploads are not part of this build.
void crash_upload_start(const std::string&, std::function<bool()>) {}
void event_upload_start() {}

namespace platform {

// No race-result uploader yet.
bool event_upload_on() { return false; }

}  // namespace platform

}  // namespace qelt::host
