/*
 * Checks how guest EFLAGS are split into separate booleans, tested by condition codes, merged back
 * under a mask and moved through the guest stack. Condition codes are compared with the host CPU
 * running SETcc, the rest with fixed words. The booleans live in a local Flags while the other
 * bits stay in the context, so a pushed image combines both and a pop updates both.
 */
#include <gtest/gtest.h>

#include "oracle.h"

namespace semantics_test {
namespace {

// The lambda captures nothing, so it converts to a plain function pointer. cc must be a string
// literal because it is pasted into the instruction text.
#define SETCC(cc)                                                                                            \
  [](u64 fl) {                                                                                               \
    u8 r;                                                                                                    \
    asm(ORACLE_ENTER "pushq %[fl]\n\tpopfq\n\tset" cc " %[r]\n\t" ORACLE_LEAVE : [r] "=q"(r) : [fl] "r"(fl) \
        : "cc");                                                                                             \
    return r != 0;                                                                                           \
  }

TEST(Flags, ConditionCodesMatchSetccForEveryFlagCombination) {
  // The order is that of the x86 condition encoding, as one index selects both the entry here and
  // the Cond value.
  bool (*hw[16])(u64) = {SETCC("o"), SETCC("no"), SETCC("b"), SETCC("ae"), SETCC("e"),  SETCC("ne"),
                         SETCC("be"), SETCC("a"), SETCC("s"), SETCC("ns"), SETCC("p"),  SETCC("np"),
                         SETCC("l"), SETCC("ge"), SETCC("le"), SETCC("g")};
  // CF, PF, ZF, SF and OF; no condition code reads AF. Combination 5 picks the first and third,
  // giving 0x43 with the fixed bit 1.
  const u32 bits[] = {0x1, 0x4, 0x40, 0x80, 0x800};
  for (u32 combo = 0; combo < 32; ++combo) {
    u32 word = 0x2;
    for (int i = 0; i < 5; ++i)
      if (combo >> i & 1) word |= bits[i];
    Flags f = load_flags(word);
    for (int cc = 0; cc < 16; ++cc) EXPECT_EQ(cond(f, Cond(cc)), hw[cc](word)) << "cc " << cc << " word " << word;
  }
}

TEST(Flags, WriteBackTouchesOnlyItsMask) {
  for (u32 word : {0x2u, 0xFFFFFFFFu, 0x246u, 0x8D7u, 0x244FD7u}) {
    Ctx c;
    c.eflags = word;
    store_flags(&c, load_flags(word));  // a function that only moves data
    EXPECT_EQ(c.eflags, word);
  }
  Ctx c;
  c.eflags = 0x10 | 0x400 | 0x2;
  Flags f;  // every flag clear
  store_flags(&c, f);
  // The default mask covers just the five condition flags, so clear AF and DF in f do not reach
  // the word until the next call widens the mask.
  EXPECT_EQ(c.eflags, 0x412u) << "AF and DF stay with the tracked mask";
  store_flags(&c, f, kTrackedFlagsAF | kFlagDF);
  EXPECT_EQ(c.eflags, 0x2u);
  f.cf = f.pf = f.zf = f.sf = f.of = true;
  store_flags(&c, f);
  EXPECT_EQ(c.eflags, 0x8C7u);
}

TEST(Flags, ParityCountsTheLowByteOnly) {
  // True means an even number of ones in bits 0-7, none included: 3 has two, and 0x100 has none
  // there.
  EXPECT_TRUE(parity(0));
  EXPECT_FALSE(parity(1));
  EXPECT_TRUE(parity(3));
  EXPECT_TRUE(parity(0xFF));
  EXPECT_TRUE(parity(0x100));  // bit 8 does not count
  EXPECT_FALSE(parity(0xFFFFFF01));
}

TEST(Flags, PushfdAndPopfdImages) {
  GuestBuffer g;
  Ctx& c = g.ctx;
  c.esp = 0x1000;
  Flags f = load_flags(c.eflags);
  f.zf = f.cf = true;
  pushfd(&c, f);
  EXPECT_EQ(ld32(&c, c.esp), 0x43u) << "fresh thread: bit 1 and the tracked flags";
  // Overwrites the pushed image in place, so the pop sees every bit set and shows which ones it
  // accepts; bits 12 and 13 stay clear.
  st32(&c, c.esp, 0xFFFFFFFF);
  popfd(&c, f);
  EXPECT_EQ(c.eflags, 0x244FD7u) << "VIF and VIP cleared, reserved bits kept";
  EXPECT_TRUE(f.af && f.df && f.of);
  pushfd(&c, f);
  EXPECT_EQ(ld32(&c, c.esp), 0x244FD7u);
  st32(&c, c.esp, 0);  // POPFD of 0 keeps bit 1
  popfd(&c, f);
  EXPECT_EQ(c.eflags, 0x2u);
  EXPECT_EQ(c.esp, 0x1000u);
  // The ID bit can be toggled and seen.
  push32(&c, 0x200000);
  // This bit has no part in the condition flags, so it must survive in the context's word between
  // the pop and the push.
  popfd(&c, f);
  pushfd(&c, f);
  EXPECT_EQ(pop32(&c) & 0x200000, 0x200000u);
}

}  // namespace
}  // namespace semantics_test
