// Hand-written translated functions for the loader tests: DLL entry points and a caller of an import.
#pragma once
#include "recomp/types.h"

namespace loader_test {

// DllMain(hinst, reason, reserved) at each of these entries appends hinst to the log and returns the u32 at
// hinst + kDllMainResultRva; RET 12.
constexpr u32 kDllMainA = 0x10001000;
constexpr u32 kDllMainB = 0x11001000;
constexpr u32 kDllMainC = 0x12001000;
constexpr u32 kDllMainResultRva = 0x1800;
constexpr u32 kInitLog = 0x00300000;  // count, then the hinst values

// Pushes two arguments and calls [kTarget] twice; ESP before, after the first and after the second call go to
// kEspLog, + 4, + 8.
constexpr u32 kCallsTwice = 0x13001000;
constexpr u32 kTarget = 0x00310000;
constexpr u32 kEspLog = 0x00310004;

}  // namespace loader_test
