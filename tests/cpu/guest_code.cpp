/*
 * Supplies guest functions and their address table for the tests: callers that call through a slot
 * in guest memory, and callees that return, throw or fault in known ways. Arguments and the
 * resulting ESP and EAX pass through fixed guest addresses, so a test can set up a call and read
 * back its effect.
 */
#include "tests/cpu/guest_code.h"

#include "tests/guest/kit.h"

namespace recomp {

using namespace bridge_test;

namespace {

template <u32 N, u32 Self>
u32 call_iat(Ctx* c) {
  kit::Regs r(c);
  r.st32(kEspBefore, r.esp);
  // Counting down leaves kArgs[0] at the lowest address. ESP was stored before the pushes, so a
  // callee that leaves three arguments in place shows up as a kEspAfter 12 bytes lower.
  for (u32 i = N; i-- > 0;) r.push(r.ld32(kArgs + 4 * i));
  kit::call_indirect(r, Self + 0x10, r.ld32(kIat));
  r.st32(kEspAfter, r.esp);
  r.st32(kEaxAfter, r.eax);
  return kit::ret(r);
}

void clobber(kit::Regs& r) {
  r.ecx = r.edx = r.ebx = r.esi = r.edi = 0xDEAD;
  r.cf = r.zf = r.sf = r.of = true;
}

u32 f_401100(Ctx* c) {
  kit::Regs r(c);
  clobber(r);
  r.eax = r.ld32(r.esp + 4) + r.ld32(r.esp + 8);
  return kit::ret(r, 8);
}

u32 f_401120(Ctx* c) {
  kit::Regs r(c);
  clobber(r);
  r.eax = r.ld32(r.esp + 4) + r.ld32(r.esp + 8);
  return kit::ret(r);
}

u32 f_401200(Ctx*) { throw Error("boom"); }

u32 f_401220(Ctx* c) { fault(ld32(c, kFaultCode), kFaults, 0x1234, 1); }

u32 f_401240(Ctx* c) { throw Resume{kResumeTarget, c->esp}; }

u32 f_401260(Ctx* c) {
  kit::Regs r(c);
  u32 next = kit::ret(r);
  c->esp += 8;
  return next;
}

u32 f_401280(Ctx* c) {
  kit::Regs r(c);
  r.eax = 0x99;
  return kit::ret(r);
}

}  // namespace

extern const TableRow table[] = {
    {kCall0, call_iat<0, kCall0>}, {kCall1, call_iat<1, kCall1>},
    {kCall2, call_iat<2, kCall2>}, {kCall3, call_iat<3, kCall3>},
    {kSumStdcall, f_401100},       {kSumCdecl, f_401120},
    {kThrowError, f_401200},       {kFaults, f_401220},
    {kJumpsAway, f_401240},        {kUnwinds, f_401260},
    {kSetsEax99, f_401280},
};
extern const u32 table_size = sizeof table / sizeof table[0];
// An array cannot have zero length in C++, so one dummy row stands here while resume_size says 0.
extern const ResumeRow resume_table[1] = {{0, nullptr}};
extern const u32 resume_size = 0;

}  // namespace recomp
