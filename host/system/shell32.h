// shell32: the shell folders under a fixed user profile, created on the host where the guest's writes go,
// and a shell launch that starts nothing.
#pragma once

namespace qelt::host {

// Registers SHGetFolderPathA and ShellExecuteA (called by init_advapi).
void def_shell32();

}  // namespace qelt::host
