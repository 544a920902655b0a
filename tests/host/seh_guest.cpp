/*
 * Plays the guest program in the exception tests. Each f_ function stands for guest code at the
 * address in its name, and the table at the end ties the two together. Tests pass inputs and read
 * results through fixed words in kData. A fault leaves the function at once; a handler or filter
 * that resumes points the context's Eip at kReport, whose function stores the registers it finds.
 */
#include "tests/host/seh_guest.h"

#include "tests/guest/kit.h"

namespace recomp {

using namespace seh_test;

namespace {

constexpr u32 kCtxEip = 0xB8;
constexpr u32 kRecordFlags = 0x04;

void count(kit::Regs& r, u32 counter) { r.st32(counter, r.ld32(counter) + 1); }
// Copies whole words, so bytes has to be a multiple of 4, as 8, 16, 80 and 716 are.
void copy(kit::Regs& r, u32 to, u32 from, u32 bytes) {
  for (u32 i = 0; i < bytes; i += 4) r.st32(to + i, r.ld32(from + i));
}
// Appends the handler call's establisher frame and its record's flags and code to kLog.
void log_call(kit::Regs& r) {
  // The count before this call is the index of its 12-byte entry. On entry ESP points at the
  // return address, so the arguments start at ESP + 4.
  const u32 n = r.ld32(kHandlerCalls);
  const u32 record = r.ld32(r.esp + 4);
  r.st32(kLog + 12 * n, r.ld32(r.esp + 8));
  r.st32(kLog + 12 * n + 4, r.ld32(record + kRecordFlags));
  r.st32(kLog + 12 * n + 8, r.ld32(record));
  count(r, kHandlerCalls);
}

// A handler's ending that continues execution at kReport: Eip in its context, ExceptionContinueExecution.
u32 continue_at_report(kit::Regs& r, u32 context) {
  // With Eip left at the fault, a faulting read or write would simply run again.
  r.st32(context + kCtxEip, kReport);
  count(r, kHandlerCalls);
  r.eax = 0;
  return kit::ret(r);
}

}  // namespace

u32 f_401000(Ctx* c) {
  kit::Regs r(c);
  r.eax = 0x1234;
  // swi does not come back, so EAX has to be in Ctx beforehand for the context to show 0x1234.
  r.store();
  swi(kBreakpointAt, 3);
}

u32 f_401100(Ctx* c) {
  kit::Regs r(c);
  r.eax = r.ld32(kProtected + 4);
  return kit::ret(r);
}

u32 f_401200(Ctx* c) {
  kit::Regs r(c);
  r.st32(kProtected + 8, 1);
  return kit::ret(r);
}

u32 f_401300(Ctx* c) {
  kit::Regs r(c);
  r.ecx = r.ld32(kDivisor);
  r.eax = 100;
  r.edx = 0;
  // Dividing by zero here would be undefined in C++, so the guest's fault is raised explicitly,
  // with EAX = 100 and EDX = 0 stored first.
  if (r.ecx == 0) {
    r.store();
    fault(status_integer_divide_by_zero, kDivideAt, 0, 0);
  }
  r.eax /= r.ecx;
  return kit::ret(r);
}

u32 f_401400(Ctx* c) {
  kit::Regs r(c);
  // ESP is read before the return, so the word at kReported + 16 is the ESP that execution
  // continued with.
  const u32 regs[] = {r.eax, r.ecx, r.edx, r.ebx, r.esp, r.ebp, r.esi, r.edi};
  for (u32 i = 0; i < 8; i++) r.st32(kReported + 4 * i, regs[i]);
  return kit::ret(r);
}

u32 f_401500(Ctx* c) {
  kit::Regs r(c);
  r.st32(kEspBefore, r.esp);
  // Arguments go on the stack last to first. The export removes them itself, so there is no
  // clean-up after the call.
  r.push(kRaiseArgs);
  r.push(r.ld32(kRaiseCount));
  r.push(r.ld32(kRaiseFlags));
  r.push(r.ld32(kRaiseCode));
  kit::call_indirect(r, 0x401510, r.ld32(kIatRaise));
  r.st32(kEspAfter, r.esp);
  r.st32(kEaxAfter, r.eax);
  return kit::ret(r);
}

u32 f_401600(Ctx* c) {
  kit::Regs r(c);
  r.st32(kEspBefore, r.esp);
  r.push(r.ld32(kUnwindValue));
  r.push(r.ld32(kUnwindRecord));
  r.push(r.ld32(kUnwindIp));
  r.push(r.ld32(kUnwindFrame));
  kit::call_indirect(r, kUnwindReturn, r.ld32(kIatUnwind));
  r.st32(kEspAfter, r.esp);
  r.st32(kEaxAfter, r.eax);
  return kit::ret(r);
}

u32 f_402000(Ctx* c) {
  kit::Regs r(c);
  copy(r, kSeenArgs, r.esp + 4, 16);
  copy(r, kSeenRecord, r.ld32(r.esp + 4), 80);
  const u32 context = r.ld32(r.esp + 12);
  // The copy is taken before continue_at_report changes Eip, so it still shows where the fault
  // happened.
  copy(r, kSeenContext, context, 716);
  return continue_at_report(r, context);
}

u32 f_402100(Ctx* c) {
  kit::Regs r(c);
  log_call(r);
  // 1 is ExceptionContinueSearch: the walk moves on to the next record.
  r.eax = 1;
  return kit::ret(r);
}

// The loop gives Edi 0x11, Esi 0x22 and so on up to Eax 0x66 and Ebp 0x77. Esp is left alone, so
// kReport can still return to the caller.
u32 f_402200(Ctx* c) {
  kit::Regs r(c);
  const u32 context = r.ld32(r.esp + 12);
  // Edi, Esi, Ebx, Edx, Ecx, Eax, Ebp at 0x9C..0xB4.
  for (u32 i = 0; i < 7; i++) r.st32(context + 0x9C + 4 * i, 0x11 * (i + 1));
  return continue_at_report(r, context);
}

// Faults without counting itself, so kHandlerCalls shows only the other handlers.
u32 f_402300(Ctx* c) {
  kit::Regs r(c);
  r.eax = r.ld32(kProtected);
  return kit::ret(r);
}

u32 f_402500(Ctx* c) {
  kit::Regs r(c);
  const u32 pointers = r.ld32(r.esp + 4);
  copy(r, kSeenArgs, pointers, 8);
  r.st32(r.ld32(pointers + 4) + kCtxEip, kReport);
  count(r, kFilterCalls);
  // -1 is EXCEPTION_CONTINUE_EXECUTION, which resumes with the Eip written above.
  r.eax = 0xFFFFFFFF;
  return kit::ret(r);
}

u32 f_402600(Ctx* c) {
  kit::Regs r(c);
  count(r, kFilterCalls);
  r.eax = 1;
  return kit::ret(r);
}

u32 f_402700(Ctx* c) {
  kit::Regs r(c);
  r.push(5);
  kit::call_indirect(r, 0x402708, r.ld32(kIatExitThread));
  return kit::ret(r);
}

// Unwinds to the handler's own frame as the C++ runtime does when it catches: saves the chain head (the
// dispatcher's record), unwinds, links the saved head to the new one and makes it the head again.
void catch_in_frame(kit::Regs& r, u32 record, u32 frame) {
  const u32 head = r.c->fs_base;  // TEB + 0
  const u32 saved = r.ld32(head);
  r.push(0);
  r.push(record);
  r.push(kCatchUnwindReturn);
  r.push(frame);
  kit::call_indirect(r, kCatchUnwindReturn, r.ld32(kIatUnwind));
  // The unwind made the catching frame the head and dropped the dispatcher's record, which is
  // still in use while this handler runs. Linking it back in front restores the order.
  r.st32(saved, r.ld32(head));
  r.st32(head, saved);
}

u32 f_402800(Ctx* c) {
  kit::Regs r(c);
  const u32 record = r.ld32(r.esp + 4), frame = r.ld32(r.esp + 8), context = r.ld32(r.esp + 12);
  catch_in_frame(r, record, frame);
  return continue_at_report(r, context);
}

u32 f_402900(Ctx* c) {
  kit::Regs r(c);
  const u32 record = r.ld32(r.esp + 4), frame = r.ld32(r.esp + 8), context = r.ld32(r.esp + 12);
  catch_in_frame(r, record, frame);
  const u32 head = c->fs_base;
  // The handler is pushed before the next pointer, so ESP ends up at a complete record, next at +0
  // and handler at +4.
  r.push(kSearch);
  r.push(r.ld32(head));
  r.st32(head, r.esp);
  r.st32(kCatchRecord, r.esp);
  // Reuses the raise inputs, so the rethrow carries the same code as the first exception.
  kit::call(r, kRethrowReturn, f_401500);
  // The pop takes the next pointer and the line below drops the handler word, 8 bytes in all, so
  // the return address is on top again.
  r.st32(head, r.pop());
  r.esp += 4;
  return continue_at_report(r, context);
}

u32 f_402a00(Ctx* c) {
  kit::Regs r(c);
  // Counted before the read, which faults and never returns here.
  count(r, kFilterCalls);
  r.eax = r.ld32(kProtected);
  return kit::ret(r);
}

// A const at namespace scope is local to its file unless declared extern, and these have to be
// visible to the linker.
extern const TableRow table[] = {
    {kBreaks, f_401000},          {kReads, f_401100},        {kWrites, f_401200},
    {kDivides, f_401300},         {kReport, f_401400},       {kRaises, f_401500},
    {kUnwinds, f_401600},         {kRecordAndResume, f_402000}, {kSearch, f_402100},
    {kEditContext, f_402200},     {kFaultsItself, f_402300}, {kFilterResume, f_402500},
    {kFilterExecute, f_402600},
    {kExitsThread, f_402700},     {kCatchesInFrame, f_402800}, {kRethrowsInCatch, f_402900},
    {kFilterFaults, f_402a00},
};
extern const u32 table_size = sizeof table / sizeof table[0];
// C++ has no empty arrays, so one blank row stands here while the size says 0.
extern const ResumeRow resume_table[1] = {{0, nullptr}};
extern const u32 resume_size = 0;

}  // namespace recomp
