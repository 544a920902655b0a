// winmm: the millisecond timer over game time.
#pragma once

namespace qelt::host {

// Registers timeBeginPeriod, timeEndPeriod and timeGetTime (called by init_advapi).
void def_winmm();

}  // namespace qelt::host
