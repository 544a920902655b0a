// Translated functions that touch a guest page the fault tests protect, and their tables.
#include "tests/guest/kit.h"
#include "tests/recomp/fault_guest.h"

namespace recomp {

using namespace fault_test;

u32 f_403100(Ctx* c);

// Reads the protected page.
u32 f_401000(Ctx* c) {
  kit::Regs r(c);
  r.eax = r.ld32(kProtected + 4);
  return kit::ret(r);
}

// Writes the protected page.
u32 f_402000(Ctx* c) {
  kit::Regs r(c);
  r.st32(kProtected + 8, 1);
  return kit::ret(r);
}

// Calls f_403100 with EBX 0x234; the callee faults.
u32 f_403000(Ctx* c) {
  kit::Regs r(c);
  r.ebx = 0x234;
  kit::call(r, 0x403005, f_403100);
  return kit::ret(r);
}

// Not inlined, so that the faulting access lies in this function's own code.
[[gnu::noinline]] u32 f_403100(Ctx* c) {
  kit::Regs r(c);
  r.eax = r.ld32(kProtected + r.ebx);
  return kit::ret(r);
}

// A resumable body that faults; its f_ is a landing wrapper.
u32 b_404000(Ctx* c, u32, u32) {
  kit::Regs r(c);
  r.eax = r.ld32(kProtected + 12);
  return kit::ret(r);
}
u32 f_404000(Ctx* c) { return kit::land(c, b_404000); }

// Holds a host object with a destructor across the faulting access: its cleanup runs while the Fault
// leaves the function, with the registers the fault interrupted.
struct Cleanup {
  u32 tag;
  ~Cleanup() { cleanups_seen += tag; }
};
u32 f_405000(Ctx* c) {
  Cleanup guard{ld32(c, kTag)};
  kit::Regs r(c);
  r.eax = r.ld32(kProtected + 16) + guard.tag;
  return kit::ret(r);
}

// A misaligned read and a locked read-modify-write of the protected page.
u32 f_406000(Ctx* c) {
  kit::Regs r(c);
  r.eax = r.ld32(kProtected + 2);
  return kit::ret(r);
}
u32 f_407000(Ctx* c) {
  kit::Regs r(c);
  r.zf = cas<u32>(c, kProtected + 20, 0, 1);
  return kit::ret(r);
}

extern const TableRow table[] = {
    {kReads, f_401000}, {kWrites, f_402000}, {kCallsFaulting, f_403000}, {kFaultingCallee, f_403100},
    {kLanding, f_404000}, {kWithCleanup, f_405000},
    {kMisaligned, f_406000}, {kLocked, f_407000},
};
extern const u32 table_size = sizeof table / sizeof table[0];
extern const ResumeRow resume_table[] = {{kLanding, b_404000}};
extern const u32 resume_size = 1;

}  // namespace recomp
