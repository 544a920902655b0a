/*
 * Supplies the translated-code tables for the test DLLs, mapping the entry address of each image
 * to one shared function. That function finds its counter through the hinst argument, so a single
 * body serves all the bases.
 */
#include "tests/host/kernel32/k32_misc_guest.h"

#include "tests/guest/kit.h"

namespace recomp {

using namespace k32_misc_test;

namespace {

// At entry esp points to the return address, so hinst is at esp + 4. The 12 bytes popped are the
// three arguments.
u32 count_attach(Ctx* c) {
  kit::Regs r(c);
  const u32 count = r.ld32(r.esp + 4) + kAttachCountRva;
  r.st32(count, r.ld32(count) + 1);
  r.eax = 1;
  return kit::ret(r, 12);
}

}  // namespace

extern const TableRow table[] = {
    {kAuxBase + kDllMainRva, count_attach},      {twice_base(0) + kDllMainRva, count_attach},
    {twice_base(1) + kDllMainRva, count_attach}, {twice_base(2) + kDllMainRva, count_attach},
    {twice_base(3) + kDllMainRva, count_attach},
};
extern const u32 table_size = sizeof table / sizeof table[0];
static_assert(sizeof table / sizeof table[0] == 1 + kTwiceCount);
// A C++ array cannot be empty, hence one dummy row with a size of 0.
extern const ResumeRow resume_table[1] = {{0, nullptr}};
extern const u32 resume_size = 0;

}  // namespace recomp
