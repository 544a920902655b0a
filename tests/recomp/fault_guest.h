// The guest program of the fault tests: functions and the guest data they touch.
#pragma once
#include "recomp/types.h"

namespace fault_test {

constexpr u32 kProtected = 0x00700000;  // a page the tests make inaccessible
constexpr u32 kTag = 0x00600000;        // the value f_405000's cleanup adds to cleanups_seen

constexpr u32 kReads = 0x401000;          // reads kProtected + 4
constexpr u32 kWrites = 0x402000;         // writes kProtected + 8
constexpr u32 kCallsFaulting = 0x403000;  // EBX = 0x234, calls kFaultingCallee
constexpr u32 kFaultingCallee = 0x403100; // reads kProtected + EBX
constexpr u32 kLanding = 0x404000;        // landing wrapper whose body reads kProtected + 12
constexpr u32 kWithCleanup = 0x405000;    // reads kProtected + 16 with a host cleanup pending
constexpr u32 kMisaligned = 0x406000;     // reads kProtected + 2
constexpr u32 kLocked = 0x407000;         // compare-and-swap at kProtected + 20

inline u32 cleanups_seen = 0;

}  // namespace fault_test
