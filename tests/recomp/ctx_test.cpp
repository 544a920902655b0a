// The layout and initial state of the guest CPU context.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <iterator>

#include "recomp/rt.h"

namespace recomp {
namespace {

TEST(RecompCtx, RegistersInRegOrderAndTheInitialState) {
  const size_t regs[] = {offsetof(Ctx, eax), offsetof(Ctx, ecx), offsetof(Ctx, edx),
                         offsetof(Ctx, ebx), offsetof(Ctx, esp), offsetof(Ctx, ebp),
                         offsetof(Ctx, esi), offsetof(Ctx, edi), offsetof(Ctx, eflags)};
  // Nine 4-byte fields without gaps: register r lies at byte 4 * r, so esp, at index 4, is at 16
  // and eflags at 32.
  for (size_t r = 0; r < std::size(regs); ++r) EXPECT_EQ(regs[r], 4 * r) << r;
  const size_t rest[] = {offsetof(Ctx, eflags), offsetof(Ctx, fs_base), offsetof(Ctx, xmm),
                         offsetof(Ctx, st),     offsetof(Ctx, top),     offsetof(Ctx, fcw),
                         offsetof(Ctx, fsw),    offsetof(Ctx, ftw),     offsetof(Ctx, mxcsr),
                         offsetof(Ctx, mem),    offsetof(Ctx, bridge),  offsetof(Ctx, mm),
                         offsetof(Ctx, thread)};
  // Only the order of these fields is fixed, not their offsets, as pointers and alignment may add
  // padding.
  EXPECT_TRUE(std::is_sorted(std::begin(rest), std::end(rest)));

  // A default-constructed Ctx must be ready to run: bit 1 of EFLAGS reads as 1, and an x87 tag
  // word of all ones marks the eight registers empty.
  const Ctx c;
  EXPECT_EQ(c.eflags, 2u);
  EXPECT_EQ(c.fcw, 0x27F);
  EXPECT_EQ(c.fsw, 0);
  EXPECT_EQ(c.ftw, 0xFFFF);
  EXPECT_EQ(c.mxcsr, 0x1F80u);
  EXPECT_EQ(c.mem, nullptr);
  EXPECT_EQ(c.bridge, nullptr);
}

}  // namespace
}  // namespace recomp
