// Stand-ins for the services start-up and the guest boot call that this process does not have yet: the
// registrations of the DLL families and features in boot order, the background services and the bundle
// preparation. Each stand-in goes when its service is built in its own file, and this file with the last of
// them.
#pragma once
#include <functional>
#include <string>

#include "host/config.h"

namespace qelt::host {

// Registrations of the families that have none yet, in the order the boot calls them.
void init_d3d9_guest();
void init_lua_patch_and_feed();

// Background services of the online features; each returns at once unless noted.
void update_check_start(const std::string& version);
void crash_upload_start(const std::string& version, std::function<bool()> allowed);
// Waits for the launcher's reply before it returns.
void launch_start(const std::string& code, const std::string& version);
void event_upload_start();

// Places the folders of an application-bundle launch; nothing outside a bundle.
void app_prepare(Config& c, int argc, char** argv);

}  // namespace qelt::host
