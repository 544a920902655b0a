// Guest fixture code of the exception tests: faulting functions, callers of the exception exports, guest
// handlers and filters, and the guest data they use.
#pragma once
#include "recomp/types.h"

namespace seh_test {

constexpr u32 kData = 0x00600000;       // a 64 KiB region the fixture reserves
constexpr u32 kProtected = 0x00700000;  // a page the fixture makes inaccessible

// Inputs.
constexpr u32 kDivisor = kData + 0x00;        // divisor of kDivides
constexpr u32 kIatRaise = kData + 0x10;       // import slots: RaiseException, RtlUnwind
constexpr u32 kIatUnwind = kData + 0x14;
constexpr u32 kIatExitThread = kData + 0x18;  // a host function that ends the thread with its argument
constexpr u32 kRaiseCode = kData + 0x20;      // RaiseException(code, flags, count, kRaiseArgs)
constexpr u32 kRaiseFlags = kData + 0x24;
constexpr u32 kRaiseCount = kData + 0x28;
constexpr u32 kUnwindFrame = kData + 0x30;    // RtlUnwind(frame, target ip, record, return value)
constexpr u32 kUnwindIp = kData + 0x34;
constexpr u32 kUnwindRecord = kData + 0x38;
constexpr u32 kUnwindValue = kData + 0x3C;
constexpr u32 kRaiseArgs = kData + 0x100;     // 32 u32

// Outputs.
constexpr u32 kHandlerCalls = kData + 0x200;  // handlers that ran
constexpr u32 kFilterCalls = kData + 0x204;
constexpr u32 kEspBefore = kData + 0x210;     // callers: ESP before pushing, ESP and EAX after the call
constexpr u32 kEspAfter = kData + 0x214;
constexpr u32 kEaxAfter = kData + 0x218;
constexpr u32 kReported = kData + 0x220;      // EAX, ECX, EDX, EBX, ESP, EBP, ESI, EDI seen by kReport
constexpr u32 kSeenArgs = kData + 0x240;      // the four handler arguments, or the filter's one
constexpr u32 kCatchRecord = kData + 0x250;   // the record kRethrowsInCatch registers in its catch block
constexpr u32 kSeenRecord = kData + 0x300;    // copy of the record (80 bytes)
constexpr u32 kSeenContext = kData + 0x400;   // copy of the context (716 bytes)
constexpr u32 kLog = kData + 0x1000;          // per handler call: establisher frame, record flags, code

// Faulting functions.
constexpr u32 kBreaks = 0x401000;        // EAX = 0x1234, INT3 at kBreakpointAt
constexpr u32 kBreakpointAt = 0x401008;
constexpr u32 kReads = 0x401100;         // reads kProtected + 4
constexpr u32 kWrites = 0x401200;        // writes kProtected + 8
constexpr u32 kDivides = 0x401300;       // 100 / [kDivisor], the DIV at kDivideAt
constexpr u32 kDivideAt = 0x401305;
constexpr u32 kReport = 0x401400;        // stores the registers at kReported, RET
constexpr u32 kRaises = 0x401500;        // calls [kIatRaise] with the inputs
constexpr u32 kUnwinds = 0x401600;       // calls [kIatUnwind] with the inputs; returns to kUnwindReturn
constexpr u32 kUnwindReturn = 0x401610;

// Handlers (cdecl: record, establisher frame, context, dispatcher context) and filters (pointers).
constexpr u32 kRecordAndResume = 0x402000;  // copies its arguments, record and context; Eip = kReport; 0
constexpr u32 kSearch = 0x402100;           // logs the call; 1
constexpr u32 kEditContext = 0x402200;      // sets EAX..EDI in the context; Eip = kReport; 0
constexpr u32 kFaultsItself = 0x402300;     // reads kProtected
constexpr u32 kFilterResume = 0x402500;     // copies its argument; ContextRecord->Eip = kReport; -1
constexpr u32 kFilterExecute = 0x402600;    // 1
constexpr u32 kExitsThread = 0x402700;      // calls [kIatExitThread] with 5
// Catches in its own frame as the C++ runtime does: saves the chain head, unwinds to its frame, links the
// saved head to the new one and makes it the head again; Eip = kReport; 0.
constexpr u32 kCatchesInFrame = 0x402800;
constexpr u32 kCatchUnwindReturn = 0x402820;
// Catches as kCatchesInFrame, then runs a catch block inside its handler call: registers a record of its own
// (kSearch, address at kCatchRecord), calls kRaises (the rethrow), unlinks the record; Eip = kReport; 0.
constexpr u32 kRethrowsInCatch = 0x402900;
constexpr u32 kRethrowReturn = 0x402930;
constexpr u32 kFilterFaults = 0x402A00;     // counts the call, reads kProtected

}  // namespace seh_test
