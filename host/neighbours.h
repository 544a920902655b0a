// Stand-ins for the services start-up and the guest boot call that this process does not have yet: the
// registrations of the DLL families and features in boot order and the background services. Each stand-in
// goes when its service is built in its own file, and this file with the last of them.
#pragma once
#include <functional>
#include <string>

namespace qelt::host {

// Registration of the feature that has none yet.
void init_lua_patch_and_feed();

// Background services of the online features; each returns at once.
void crash_upload_start(const std::string& version, std::function<bool()> allowed);
void event_upload_start();

}  // namespace qelt::host
