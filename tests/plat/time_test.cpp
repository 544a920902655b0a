#include "plat/time.h"

#include <gtest/gtest.h>

TEST(PlatTime, MonotonicAndAbsoluteSleep) {
  uint64_t a = plat::mono_ns();
  plat::sleep_until_ns(a + 2'000'000);
  uint64_t b = plat::mono_ns();
  EXPECT_GE(b, a + 2'000'000);
  // A deadline in the past returns at once (the bound is generous for a loaded machine); a sleep that took the
  // deadline as relative would last the clock's whole count.
  plat::sleep_until_ns(a);
  EXPECT_LT(plat::mono_ns() - b, 1'000'000'000u);
}
