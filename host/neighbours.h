// Stand-ins for the services start-up and the guest boot call that this process does not have yet: the
// registrations of the DLL families and features in boot order. Each stand-in goes when its service is built in
// its own file, and this file with the last of them.
#pragma once

namespace qelt::host {

// Registration of the feature that has none yet.
void init_lua_patch_and_feed();

}  // namespace qelt::host
