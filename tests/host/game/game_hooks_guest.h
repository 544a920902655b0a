// Hand-written translated callers of the two hooked game functions, and the guest data they use.
#pragma once
#include "recomp/types.h"

namespace game_hooks_test {

// rvLogMessage's caller pushes the kArgCount words at kArgs (the seven fixed arguments, then the varargs),
// calls it through its hook and pops them again; the unhooked body counts its runs in kLogRan.
constexpr u32 kLogCaller = 0x401000;
constexpr u32 kArgCount = 0x600000;
constexpr u32 kArgs = 0x600004;  // up to 60 words
constexpr u32 kLogRan = 0x600100;

// play_boot_logos's caller loads ECX with kLogosObj and EAX with kEaxMarker, calls it through its hook and
// records ESP before and after the call and EAX after it; the unhooked body counts its runs in kLogosRan and
// sets EAX to kBodyEax.
constexpr u32 kLogosCaller = 0x402000;
constexpr u32 kLogosObj = 0x600200;
constexpr u32 kLogosRan = 0x600300;
constexpr u32 kEspBefore = 0x600304;
constexpr u32 kEspAfter = 0x600308;
constexpr u32 kEaxAfter = 0x60030C;
constexpr u32 kEaxMarker = 0xA5A5A5A5;
constexpr u32 kBodyEax = 0x777;

// Guest texts go from here up.
constexpr u32 kTexts = 0x601000;

}  // namespace game_hooks_test
