#include "host/system/psapi.h"

#include "cpu/machine.h"
#include "cpu/module.h"
#include "cpu/thread.h"
#include "host/core.h"
#include "host/def.h"
#include "recomp/guest_mem.h"

namespace qelt::host {

void def_psapi() {
  const char* dll = "psapi.dll";
  using cpu::Thread;
  using uint = unsigned;
  // One module only: the executable, whatever the array could hold.
  def(dll, "EnumProcessModules", [](Thread& t, uint, uint modules, uint size, uint needed) -> uint {
    if (needed) recomp::st32(t.ctx, needed, 4);
    if (size >= 4) recomp::st32(t.ctx, modules, recomp::ld32(t.ctx, g_host->peb + cpu::kPebImageBase));
    return 1;
  });
  // MODULEINFO: the handle as passed, then the size and entry point of the image that contains it (0 when
  // none does, as for the built-in DLLs).
  def(dll, "GetModuleInformation", [](Thread& t, uint, uint module, uint info, uint) -> uint {
    const cpu::Module* m = g_host->module_at(module);
    recomp::st32(t.ctx, info, module);
    recomp::st32(t.ctx, info + 4, m ? m->size : 0);
    recomp::st32(t.ctx, info + 8, m ? m->entry : 0);
    return 1;
  });
}

}  // namespace qelt::host
