#include "host/system/winmm.h"

#include "cpu/thread.h"
#include "host/core.h"
#include "host/def.h"

namespace qelt::host {

void def_winmm() {
  const char* dll = "winmm.dll";
  using cpu::Thread;
  using uint = unsigned;
  constexpr uint TIMERR_NOERROR = 0;
  // The timer resolution is never changed.
  def(dll, "timeBeginPeriod", [](Thread&, uint) { return TIMERR_NOERROR; });
  def(dll, "timeEndPeriod", [](Thread&, uint) { return TIMERR_NOERROR; });
  // Milliseconds of game time, wrapping at 32 bits as the Windows counter does.
  def(dll, "timeGetTime", [](Thread&) { return uint(qpc_now() / 10000); });
}

}  // namespace qelt::host
