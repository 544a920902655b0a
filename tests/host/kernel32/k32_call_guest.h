// Guest fixture code of the host-function tests: one translated caller and the block of guest data it uses.
#pragma once
#include "recomp/types.h"

namespace k32_call_test {

constexpr u32 kCallBlock = 0x00300000;  // a page the fixture reserves for the caller's data
constexpr u32 kTarget = kCallBlock;            // the function to call
constexpr u32 kArgCount = kCallBlock + 0x04;   // how many arguments to push
constexpr u32 kArgs = kCallBlock + 0x08;       // the arguments, kArgs[0] pushed last (lowest)
constexpr u32 kEspBefore = kCallBlock + 0x40;  // ESP before the pushes
constexpr u32 kEspAfter = kCallBlock + 0x44;   // ESP after the call returned
constexpr u32 kEaxAfter = kCallBlock + 0x48;   // EAX after the call returned
constexpr u32 kEdxAfter = kCallBlock + 0x4C;   // EDX after the call returned

constexpr u32 kEdxMark = 0xEDEDEDED;  // EDX as the caller makes the call

constexpr u32 kCaller = 0x401000;  // calls [kTarget] with [kArgCount] arguments from kArgs, restores ESP, RETs

}  // namespace k32_call_test
