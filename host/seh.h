// Structured exception handling: guest faults become Windows exceptions that run the guest's own handler
// chain; RaiseException, RtlUnwind and the unhandled-exception filter; the crash report of an unhandled
// exception. Host::dump_threads lives here too.
#pragma once
#include "cpu/thread.h"
#include "recomp/types.h"

namespace qelt::host {

inline constexpr u32 kStatusIllegalInstruction = 0xC000001D;
inline constexpr u32 kStatusUnwind = 0xC0000027;
inline constexpr u32 kSetThreadNameException = 0x406D1388;  // the debugger's thread-naming exception
inline constexpr u32 kExceptionUnwinding = 2;                 // ExceptionFlags bit
inline constexpr u32 kExceptionContinueExecution = 0;         // handler answer
inline constexpr u32 kFilterContinueExecution = 0xFFFFFFFF;     // filter answer -1

// EXCEPTION_RECORD (x86): 80 bytes.
namespace exception_record {
constexpr u32 kCode = 0x00;
constexpr u32 kFlags = 0x04;
constexpr u32 kAddress = 0x0C;
constexpr u32 kNumberParameters = 0x10;
constexpr u32 kInformation = 0x14;  // 15 u32
constexpr u32 kMaxParameters = 15;
constexpr u32 kSize = 80;
}  // namespace exception_record

// CONTEXT (x86): 716 bytes; only the control, integer and segment registers are filled.
namespace context {
constexpr u32 kFlags = 0x00;
constexpr u32 kSegGs = 0x8C;
constexpr u32 kSegFs = 0x90;
constexpr u32 kSegEs = 0x94;
constexpr u32 kSegDs = 0x98;
constexpr u32 kEdi = 0x9C;
constexpr u32 kEsi = 0xA0;
constexpr u32 kEbx = 0xA4;
constexpr u32 kEdx = 0xA8;
constexpr u32 kEcx = 0xAC;
constexpr u32 kEax = 0xB0;
constexpr u32 kEbp = 0xB4;
constexpr u32 kEip = 0xB8;
constexpr u32 kSegCs = 0xBC;
constexpr u32 kEFlags = 0xC0;
constexpr u32 kEsp = 0xC4;
constexpr u32 kSegSs = 0xC8;
constexpr u32 kSize = 0x2CC;
constexpr u32 kFlagsValue = 0x10007;  // i386: control, integer, segments
}  // namespace context

// Installs the machine's fault handler, registers SetUnhandledExceptionFilter, UnhandledExceptionFilter,
// RaiseException and RtlUnwind, and converts memory faults inside this host's guest window from now on.
void init_seh();

// Walks the thread's registration chain, then the unhandled-exception filter; true = continue execution.
bool dispatch_exception(cpu::Thread& t, u32 record, u32 context);
// Zeroes the CONTEXT at `context` and fills it from the thread's registers, with Eip and Esp given.
void ctx_from_regs(cpu::Thread& t, u32 context, u32 eip, u32 esp);
// The report of an unhandled exception, through logf.
void crash_report(cpu::Thread& t, u32 record, u32 context);

}  // namespace qelt::host
