/*
 * Supplies one DLL entry routine shared by three table rows, which logs its hinst and returns a
 * result read from that image, and a caller that records ESP around two calls.
 */
#include "tests/cpu/loader_guest_code.h"

#include "tests/guest/kit.h"

namespace recomp {

using namespace loader_test;

namespace {

u32 dll_main(Ctx* c) {
  kit::Regs r(c);
  const u32 hinst = r.ld32(r.esp + 4);
  const u32 n = r.ld32(kInitLog);
  // The count comes first, so with one entry logged the next goes to kInitLog + 8.
  r.st32(kInitLog + 4 + 4 * n, hinst);
  r.st32(kInitLog, n + 1);
  r.eax = r.ld32(hinst + kDllMainResultRva);
  return kit::ret(r, 12);
}

u32 f_13001000(Ctx* c) {
  kit::Regs r(c);
  r.st32(kEspLog, r.esp);
  for (u32 i = 0; i < 2; ++i) {
    r.push(2);
    r.push(1);
    kit::call_indirect(r, kCallsTwice + 0x10 + 0x10 * i, r.ld32(kTarget));
    // Equals the first logged ESP only if the callee popped both arguments.
    r.st32(kEspLog + 4 + 4 * i, r.esp);
  }
  return kit::ret(r);
}

}  // namespace

extern const TableRow table[] = {
    {kDllMainA, dll_main},
    {kDllMainB, dll_main},
    {kDllMainC, dll_main},
    {kCallsTwice, f_13001000},
};
extern const u32 table_size = sizeof table / sizeof table[0];
extern const ResumeRow resume_table[1] = {{0, nullptr}};
extern const u32 resume_size = 0;

}  // namespace recomp
