// Hand-written DLL entry points for the module tests: each counts the calls it gets.
#pragma once
#include "recomp/types.h"

namespace k32_misc_test {

// DllMain(hinst, reason, reserved) at base + kDllMainRva of these images adds 1 to the u32 at
// hinst + kAttachCountRva and returns 1; RET 12.
constexpr u32 kAuxBase = 0x10000000;  // QeltAux.dll, in the game folder
constexpr u32 kTwiceCount = 4;        // Twice0.dll ..., each loaded by several threads at once
constexpr u32 twice_base(u32 i) { return 0x14000000 + i * 0x10000; }
constexpr u32 kDllMainRva = 0x1000;
constexpr u32 kAttachCountRva = 0x1800;

}  // namespace k32_misc_test
