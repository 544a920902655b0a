// advapi32: CryptoAPI hashing and random bytes, the user name, the registry and the event log; and
// init_advapi, which registers the guest functions of advapi32, shell32, psapi and winmm.
#pragma once

namespace qelt::host {

// Registers the four DLLs' functions, advapi32's first; the order fixes their stub addresses.
void init_advapi();

}  // namespace qelt::host
