/*
 * Guest routines for the thread tests, written as functions on a Ctx, with the table that maps
 * guest addresses to them. Start routines find their argument at esp + 4, above the return
 * address, and drop it with kit::ret(r, 4); the inner frames take none. From f_401100 each frame
 * calls the next until f_401160 calls ExitThread through its import slot. Each store to kAfterExit
 * runs only if the call before it comes back.
 */
#include "tests/host/kernel32/k32_thread_guest.h"

#include "tests/guest/kit.h"

namespace recomp {

using namespace k32_thread_test;

namespace {

u32 f_401000(Ctx* c) {
  kit::Regs r(c);
  r.eax = r.ld32(r.esp + 4);
  return kit::ret(r, 4);
}

u32 f_401020(Ctx* c) {
  kit::Regs r(c);
  r.eax = r.ld32(c->fs_base + 0x04) - r.ld32(c->fs_base + 0x08);
  return kit::ret(r, 4);
}

u32 f_401040(Ctx* c) {
  kit::Regs r(c);
  while (r.ld32(kGo) == 0) {
  }
  r.eax = r.ld32(r.esp + 4);
  return kit::ret(r, 4);
}

u32 f_401060(Ctx* c) {
  kit::Regs r(c);
  r.st32(kRan, r.ld32(r.esp + 4));
  r.eax = 0;
  return kit::ret(r, 4);
}

u32 f_401080(Ctx*) { fault(0xC0000005, kFaults, 0x1234, 1); }

u32 f_401160(Ctx* c) {
  kit::Regs r(c);
  // The exit code, pushed as ExitThread's one argument.
  r.push(5);
  kit::call_indirect(r, kDepth3 + 0x10, r.ld32(kExitThreadIat));
  r.st32(kAfterExit, 1);
  return kit::ret(r);
}

// A frame between the start routine and the ExitThread call: calls the next frame down.
u32 frame(Ctx* c, u32 self, Fn next) {
  kit::Regs r(c);
  kit::call(r, self + 0x10, next);
  r.st32(kAfterExit, 1);
  return kit::ret(r);
}

u32 f_401140(Ctx* c) { return frame(c, kDepth2, f_401160); }
u32 f_401120(Ctx* c) { return frame(c, kDepth1, f_401140); }

u32 f_401100(Ctx* c) {
  kit::Regs r(c);
  kit::call(r, kExitDeep + 0x10, f_401120);
  r.st32(kAfterExit, 1);
  r.eax = 0;
  return kit::ret(r, 4);
}

}  // namespace

extern const TableRow table[] = {
    {kReturnParam, f_401000}, {kStackSize, f_401020}, {kWaitForGo, f_401040},
    {kRecordParam, f_401060}, {kFaults, f_401080},    {kExitDeep, f_401100},
    {kDepth1, f_401120},      {kDepth2, f_401140},    {kDepth3, f_401160},
};
extern const u32 table_size = sizeof table / sizeof table[0];
// There are no resume points: the size below is 0, and the single empty row is there because C++
// has no zero-length arrays.
extern const ResumeRow resume_table[1] = {{0, nullptr}};
extern const u32 resume_size = 0;

}  // namespace recomp
