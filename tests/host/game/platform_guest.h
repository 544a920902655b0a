// Hand-written translated game functions for the platform tests, and the guest data they use.
#pragma once
#include "recomp/types.h"

namespace platform_test {

// PUSH 3; PUSH 2; PUSH 1; CALL kHooked (stdcall, 12 argument bytes); RET, recording ESP before the pushes and
// after the call, and EAX after it.
constexpr u32 kHookCaller = 0x401000;
// The hookable function: EAX = a + b + c, counts its runs in kBodyRan; RET 12.
constexpr u32 kHooked = 0x500000;
// (L) cdecl: PUSH L; CALL [kInnerStub]; ADD ESP, 4; RET
constexpr u32 kCallsInner = 0x402000;
// MOV EAX, ECX; RET
constexpr u32 kReturnsEcx = 0x403000;

constexpr u32 kEspBefore = 0x600000;
constexpr u32 kEspAfter = 0x600004;
constexpr u32 kEaxAfter = 0x600008;
constexpr u32 kBodyRan = 0x60000C;
constexpr u32 kInnerStub = 0x600010;

}  // namespace platform_test
