/*
 * Maps kLocalesProc to a callback that counts its calls in a host variable, which tests can read
 * and reset directly, and returns 1 after popping one argument.
 */
#include "tests/host/kernel32/k32_misc_locale_guest.h"

#include "tests/guest/kit.h"

namespace k32_locale_test {
int g_locales_proc_calls = 0;
}

namespace recomp {

namespace {

u32 locales_proc(Ctx* c) {
  kit::Regs r(c);
  ++k32_locale_test::g_locales_proc_calls;
  r.eax = 1;
  return kit::ret(r, 4);
}

}  // namespace

extern const TableRow table[] = {{k32_locale_test::kLocalesProc, locales_proc}};
extern const u32 table_size = 1;
extern const ResumeRow resume_table[1] = {{0, nullptr}};
extern const u32 resume_size = 0;

}  // namespace recomp
