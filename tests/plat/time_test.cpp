#include "plat/time.h"

#include <gtest/gtest.h>

TEST(PlatTime, MonotonicAndAbsoluteSleep) {
  uint64_t a = plat::mono_ns();
  plat::sleep_until_ns(a + 2'000'000);
  uint64_t b = plat::mono_ns();
  EXPECT_GE(b, a + 2'000'000);
  plat::sleep_until_ns(a);  // a deadline in the past returns at once
  EXPECT_GE(plat::mono_ns(), b);
}
