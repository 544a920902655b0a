// psapi: the process's module list, which holds the game executable only, and module information.
#pragma once

namespace qelt::host {

// Registers EnumProcessModules and GetModuleInformation (called by init_advapi).
void def_psapi();

}  // namespace qelt::host
