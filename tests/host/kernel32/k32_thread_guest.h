// Hand-written translated functions that the thread tests start as guest threads, and the guest data they use.
#pragma once
#include "recomp/types.h"

namespace k32_thread_test {

// Guest data.
constexpr u32 kExitThreadIat = 0x00600000;  // import slot of ExitThread
constexpr u32 kGo = 0x00600010;             // kWaitForGo spins until this is not 0
constexpr u32 kRan = 0x00600020;            // kRecordParam stores its argument here
constexpr u32 kAfterExit = 0x00600030;      // kExitDeep's frames store 1 here after their calls return

// Start routines (one stdcall argument, the thread parameter) and the frames below them.
constexpr u32 kReturnParam = 0x401000;  // returns its argument
constexpr u32 kStackSize = 0x401020;    // returns the size of its guest stack (TEB StackBase - StackLimit)
constexpr u32 kWaitForGo = 0x401040;    // spins until [kGo] is set, then returns its argument
constexpr u32 kRecordParam = 0x401060;  // stores its argument at kRan, returns 0
constexpr u32 kFaults = 0x401080;       // an access violation: write to 0x1234
constexpr u32 kExitDeep = 0x401100;     // calls kDepth1 -> kDepth2 -> kDepth3, which calls ExitThread(5)
constexpr u32 kDepth1 = 0x401120;
constexpr u32 kDepth2 = 0x401140;
constexpr u32 kDepth3 = 0x401160;

}  // namespace k32_thread_test
