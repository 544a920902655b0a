// The translated caller of the host-function tests and its tables.
#include "tests/guest/kit.h"
#include "tests/host/kernel32/k32_call_guest.h"

using namespace k32_call_test;

namespace recomp {

u32 f_401000(Ctx* c) {
  kit::Regs r(c);
  r.st32(kEspBefore, r.esp);
  for (u32 i = r.ld32(kArgCount); i-- > 0;) r.push(r.ld32(kArgs + 4 * i));
  r.edx = kEdxMark;
  kit::call_indirect(r, kCaller + 0x20, r.ld32(kTarget));
  r.st32(kEspAfter, r.esp);
  r.st32(kEaxAfter, r.eax);
  r.st32(kEdxAfter, r.edx);
  r.esp = r.ld32(kEspBefore);  // removes what a caller-cleans callee left
  return kit::ret(r);
}

extern const TableRow table[] = {{kCaller, f_401000}};
extern const u32 table_size = 1;
extern const ResumeRow resume_table[1] = {{0, nullptr}};
extern const u32 resume_size = 0;

}  // namespace recomp
