// A hand-written game sign-in for the launcher hand-off's hook, and a translated caller of it.
#pragma once
#include "recomp/types.h"

namespace launch_test {

// (object, name, flag) cdecl: PUSH flag; PUSH name; MOV ECX, object; CALL kSignIn; RET
constexpr u32 kSignInCaller = 0x401000;
// The sign-in (thiscall, two stack arguments): EAX = the word at kSignInResult; counts its runs; RET 8.
constexpr u32 kSignIn = 0xCE9910;

constexpr u32 kSignInResult = 0x600000;
constexpr u32 kSignInRan = 0x600004;

}  // namespace launch_test
