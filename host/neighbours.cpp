// The stand-ins: each does the least that start-up and the boot need of its service.
#include "host/neighbours.h"

#include "host/core.h"
#include "host/game/platform.h"

namespace qelt::host {

// These families register nothing: the game's calls of their exports bind to placeholders.
void init_d3d9_guest() {}
void init_lua_patch_and_feed() {}

// The online services are not part of this build; their starts do nothing beyond checking their input.
void update_check_start(const std::string&) {}
void crash_upload_start(const std::string&, std::function<bool()>) {}

void launch_start(const std::string& code, const std::string&) {
  if (code.empty() || code.size() > 256) logf("[launch] bad launch code; starting normally");
}

void event_upload_start() {}

namespace platform {

// No update check and no race-result uploader yet.
std::string update_available() { return {}; }
bool event_upload_on() { return false; }

}  // namespace platform

void app_prepare(Config&, int, char**) {}

}  // namespace qelt::host
