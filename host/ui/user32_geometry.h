// Window geometry and relations, painting stubs, cursor, icons and keyboard state, window stations, the message
// box, system metrics, the work area and the display settings and adapter.
#pragma once
#include "recomp/types.h"

namespace qelt::host {

// Registration of the exports, in their places in init_user32.
void def_geometry_functions();  // SetWindowPos ... ScreenToClient
void def_desktop_functions();   // GetDC ... ChangeDisplaySettingsA

}  // namespace qelt::host
