// kernel32's system services: module handles, run-time DLL loading and procedure lookup over the loaded
// guest images, the built-in DLLs and the guest DLL loader; the process environment, system and version
// information, string helpers and the console; the clocks, time conversions and dates; and init_k32_misc,
// which registers them.
#pragma once
#include "plat/time.h"
#include "recomp/types.h"

namespace qelt::host {

// Module handles of the built-in DLLs, which have no image: the first name asked for gets the base, each new
// name the next step.
inline constexpr u32 kPseudoHandleBase = 0x7C000000;
inline constexpr u32 kPseudoHandleStep = 0x10000;

// The clocks the time functions read: game time in 100 ns units (qpc_now) and the host's time of day.
// Only tests put others in place.
extern u64 (*g_game_clock)();
extern plat::TimeOfDay (*g_wall_clock)();

// Registers the kernel32 system-service functions, block by block; the order fixes their stub addresses.
void init_k32_misc();

// The blocks of init_k32_misc beyond the module functions, in its order: folders to processor features,
// the time functions, EncodePointer to WriteConsoleW, the console-input and pipe stubs, and code pages to
// string comparison.
void def_environment_functions();
void def_time_functions();
void def_helper_functions();
void def_console_input_stubs();
void def_locale_functions();

}  // namespace qelt::host
