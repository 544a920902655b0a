/*
 * Supplies the function table with a hand-written caller that forwards its three arguments to the
 * sign-in through kit::call_hooked, passing h_ce9910 as the sign-in's own body.
 */
#include "tests/host/net/launch_guest.h"

#include "tests/guest/kit.h"

namespace recomp {

using namespace launch_test;

namespace {

u32 h_ce9910(Ctx* c) {
  kit::Regs r(c);
  r.eax = r.ld32(kSignInResult);
  r.st32(kSignInRan, r.ld32(kSignInRan) + 1);
  return kit::ret(r, 8);
}

u32 f_401000(Ctx* c) {
  kit::Regs r(c);
  // A push lowers esp by 4, so the same offset 12 reads flag, then name, then object.
  r.push(r.ld32(r.esp + 12));
  r.push(r.ld32(r.esp + 12));
  r.ecx = r.ld32(r.esp + 12);
  kit::call_hooked(r, kSignInCaller + 0x10, kSignIn, h_ce9910);
  return kit::ret(r);
}

}  // namespace

extern const TableRow table[] = {
    {kSignInCaller, f_401000},
};
extern const u32 table_size = sizeof table / sizeof table[0];
extern const ResumeRow resume_table[1] = {{0, nullptr}};
extern const u32 resume_size = 0;

}  // namespace recomp
