// The online library's log messages (its rvLogMessage) in the host log as "[nx]" lines.
#pragma once
#include <string>

#include "recomp/rt.h"

namespace qelt::host {

// Hooks rvLogMessage (guest 0xD21870) in the runtime's hook map.
void init_nx_log();

// The hook: logs the message unless it is routine noise, then runs the game's own function.
u32 on_log(recomp::Ctx* c, recomp::Fn body);

// The printf subset rvLogMessage understands, over guest stack words starting at `args`.
std::string nx_format(recomp::Ctx* c, const std::string& format, u32 args);

}  // namespace qelt::host
