/*
 * Checks that the reserved guest window reads as zero up to its last slack byte, and that a
 * discarded page loses its data.
 */
#include "plat/guest_window.h"

#include <gtest/gtest.h>

TEST(PlatGuestWindow, ReservedZeroedAndDiscardable) {
  uint8_t* base = plat::reserve_guest_window();
  ASSERT_NE(base, nullptr);
  EXPECT_EQ(base[0x401000], 0);
  EXPECT_EQ(base[plat::kGuestWindowSize + plat::kGuestWindowSlack - 1], 0);  // the slack past 4 GB is ours
  base[0x20001000] = 0x5A;
  plat::discard_pages(base + 0x20001000, 4096);
  EXPECT_EQ(base[0x20001000], 0);
  plat::release_guest_window(base);
}
