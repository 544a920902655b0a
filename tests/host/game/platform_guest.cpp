/*
 * Provides small guest functions for the platform tests and the table that lists them by address
 * beside the fake Lua's rows. They leave their results in guest memory or eax.
 */
#include "tests/host/game/platform_guest.h"

#include "tests/guest/kit.h"
#include "tests/host/game/fake_lua.h"

namespace recomp {

using namespace platform_test;

namespace {

u32 h_500000(Ctx* c) {
  kit::Regs r(c);
  r.eax = r.ld32(r.esp + 4) + r.ld32(r.esp + 8) + r.ld32(r.esp + 12);
  r.st32(kBodyRan, r.ld32(kBodyRan) + 1);
  return kit::ret(r, 12);
}

u32 f_401000(Ctx* c) {
  kit::Regs r(c);
  // The three pushes take 12 bytes and the body's return pops them, so esp is the same before and
  // after, and eax is 1 + 2 + 3 = 6 when the plain body runs.
  r.st32(kEspBefore, r.esp);
  r.push(3);
  r.push(2);
  r.push(1);
  kit::call_hooked(r, kHookCaller + 0x10, kHooked, h_500000);
  r.st32(kEspAfter, r.esp);
  r.st32(kEaxAfter, r.eax);
  return kit::ret(r);
}

u32 f_402000(Ctx* c) {
  kit::Regs r(c);
  r.push(r.ld32(r.esp + 4));
  kit::call_indirect(r, kCallsInner + 0x10, r.ld32(kInnerStub));
  r.esp += 4;
  return kit::ret(r);
}

u32 f_403000(Ctx* c) {
  kit::Regs r(c);
  r.eax = r.ecx;
  return kit::ret(r);
}

}  // namespace

extern const TableRow table[] = {
    {kHookCaller, f_401000},
    {kCallsInner, f_402000},
    {kReturnsEcx, f_403000},
    FAKE_LUA_TABLE_ROWS,
};
extern const u32 table_size = sizeof table / sizeof table[0];
extern const ResumeRow resume_table[1] = {{0, nullptr}};
extern const u32 resume_size = 0;

}  // namespace recomp
