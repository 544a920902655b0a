// Hand-written translated functions for the guest-thread and bridge tests, and the guest data they use.
#pragma once
#include "recomp/types.h"

namespace bridge_test {

// Guest data.
constexpr u32 kIat = 0x00600000;        // the import slot the callers call through
constexpr u32 kArgs = 0x00600010;       // arguments the callers push: kArgs[0] ends up lowest
constexpr u32 kEspBefore = 0x00600040;  // ESP before a caller pushed its arguments
constexpr u32 kEspAfter = 0x00600044;   // ESP after the call returned
constexpr u32 kEaxAfter = 0x00600048;   // EAX after the call returned
constexpr u32 kFaultCode = 0x00600050;  // the code f_faults raises

// Translated functions.
constexpr u32 kCall0 = 0x401000;  // calls [kIat] with 0, 1, 2, 3 arguments from kArgs
constexpr u32 kCall1 = 0x401020;
constexpr u32 kCall2 = 0x401040;
constexpr u32 kCall3 = 0x401060;
constexpr u32 kSumStdcall = 0x401100;  // (a, b) -> a + b, RET 8; clobbers ECX, EDX, EBX, ESI, EDI, EFLAGS
constexpr u32 kSumCdecl = 0x401120;    // (a, b) -> a + b, RET; clobbers the same
constexpr u32 kThrowError = 0x401200;  // throws recomp::Error "boom"
constexpr u32 kFaults = 0x401220;      // raises the fault [kFaultCode] at 0x401220, address 0x1234, write
constexpr u32 kJumpsAway = 0x401240;   // throws recomp::Resume {kResumeTarget, ESP}
constexpr u32 kUnwinds = 0x401260;     // returns to the host with ESP 8 bytes above where it started
constexpr u32 kSetsEax99 = 0x401280;   // EAX = 0x99; RET
constexpr u32 kResumeTarget = 0x401400;

}  // namespace bridge_test
