#include "cpu/free_gaps.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "first_fit_walk.h"

using qelt::cpu::FreeGaps;

// Random takes (also at addresses off page boundaries) and gives, checked after every step against the walk
// over the taken ranges: first fit for several alignments and the largest gap.
TEST(FreeGaps, AgreeWithTheWalk) {
  constexpr u32 kLo = 0x20000000, kHi = 0x7FF00000;
  FreeGaps gaps(kLo, kHi);
  std::map<u32, u32> taken;
  std::mt19937 rng(777);
  const u64 aligns[] = {1, 16, 4096, 65536, 0x30000, 0x40000};
  for (int step = 0; step < 6000; ++step) {
    if (rng() % 3 == 0 && !taken.empty()) {
      auto it = taken.lower_bound(kLo + rng() % (kHi - kLo));
      if (it == taken.end()) it = taken.begin();
      gaps.give(it->first, u64(it->first) + it->second);
      taken.erase(it);
    } else {
      u64 size = (1 + rng() % (rng() % 8 ? 16 : 4096)) * 0x1000ull;
      u64 align = aligns[rng() % std::size(aligns)];
      WalkResult want = first_fit_walk(taken, size, align);
      std::optional<u32> got = gaps.first_fit(size, align);
      ASSERT_EQ(got.value_or(0), want.addr) << "step " << step << " size " << size << " align " << align;
      if (got) {
        // Now and then the range moves up inside its gap, which leaves gaps off page boundaries.
        u32 at = *got;
        auto next = taken.upper_bound(at);
        u64 gap_end = next == taken.end() ? kHi : next->first;
        u32 shift = rng() % 2 ? u32(rng() % 0x800) : 0;
        if (at + shift + size <= gap_end) at += shift;
        taken[at] = u32(size);
        gaps.take(at, at + size);
      }
    }
    ASSERT_EQ(gaps.largest(), first_fit_walk(taken, u64(1) << 33, 1).largest) << "step " << step;
  }
}

TEST(FreeGaps, RangesAreClippedToTheSpan) {
  FreeGaps gaps(0x20000000, 0x20100000);
  gaps.take(0x1FFFF000, 0x20002000);  // reaches in from below
  EXPECT_EQ(gaps.first_fit(0x1000, 4096), 0x20002000u);
  gaps.take(0x200FF000, 0x20200000);  // reaches out above
  EXPECT_EQ(gaps.largest(), 0x100000u - 0x3000);
  EXPECT_FALSE(gaps.first_fit(0x100000, 4096));
  gaps.give(0x1FFFF000, 0x20002000);
  gaps.give(0x200FF000, 0x20200000);
  EXPECT_EQ(gaps.largest(), 0x100000u);
  EXPECT_EQ(gaps.first_fit(0x100000, 65536), 0x20000000u);
}
