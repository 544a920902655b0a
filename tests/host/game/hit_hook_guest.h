// A hand-written translated caller of the game's network-message send, and the guest data it uses.
#pragma once
#include "recomp/types.h"

namespace hit_hook_test {

// The caller pushes the four words at kArgs (message id, sub-kind, a word the hook does not read, payload
// address) last first, calls the send through its hook, pops them and stores EAX in kEaxAfter. The unhooked
// body counts its runs in kSendRan and returns kSendResult.
constexpr u32 kSendCaller = 0x401000;
constexpr u32 kData = 0x800000;
constexpr u32 kArgs = kData;
constexpr u32 kSendRan = kData + 0x10;
constexpr u32 kEaxAfter = kData + 0x14;
constexpr u32 kSendResult = 0x5E17;
// Payloads go from here up.
constexpr u32 kPayloads = kData + 0x1000;

}  // namespace hit_hook_test
