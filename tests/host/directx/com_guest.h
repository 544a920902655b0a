// Hand-written translated code of the DirectX tests: a method caller as the game's compiled C++ calls COM
// methods, and an enumeration callback; the guest data they use.
#pragma once
#include "recomp/types.h"

namespace com_test {

// The method caller (stdcall, one argument: the address of a call block): pushes the block's arguments, last
// first, then `this`, calls [vtbl + 4 * slot], records ESP and EAX, restores ESP from its frame; RET 4.
constexpr u32 kMethodCaller = 0x401000;
namespace call_block {
constexpr u32 kObject = 0x00;  // `this`
constexpr u32 kSlot = 0x04;    // vtable slot
constexpr u32 kPushed = 0x08;  // arguments pushed besides `this`, at most kMaxArgs
constexpr u32 kArgs = 0x0C;    // the arguments, kArgs[0] (the first) pushed last
constexpr u32 kMaxArgs = 9;
constexpr u32 kEspBefore = 0x30;  // ESP before the pushes
constexpr u32 kEspAfter = 0x34;   // ESP after the call returned
constexpr u32 kEaxAfter = 0x38;   // EAX after the call returned
constexpr u32 kSize = 0x3C;
}  // namespace call_block

// The enumeration callback (stdcall, [kArgc] arguments): records its arguments, answers[call] (the last
// answer for every later call) in EAX; RET 4 * [kArgc]. Its data lives at kCallbackData.
constexpr u32 kCallback = 0x401100;
constexpr u32 kCallbackData = 0x00300000;
namespace callback_data {
constexpr u32 kArgc = 0x00;
constexpr u32 kCalls = 0x04;    // calls so far
constexpr u32 kAnswers = 0x08;  // kMaxAnswers words
constexpr u32 kMaxAnswers = 16;
constexpr u32 kRecords = 0x48;  // kMaxArgs words per call, for the first kMaxCalls calls
constexpr u32 kMaxCalls = 64;
constexpr u32 kSize = kRecords + 4 * call_block::kMaxArgs * kMaxCalls;
}  // namespace callback_data

}  // namespace com_test
