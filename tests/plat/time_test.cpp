#include "plat/time.h"

#include <gtest/gtest.h>

#include <ctime>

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

// The time of day against the C library's clock; a reading taken later is never earlier.
TEST(PlatTime, TimeOfDayIsTheWallClock) {
  const time_t before = time(nullptr);
  const plat::TimeOfDay now = plat::time_of_day();
  const time_t after = time(nullptr);
  // time() may read a coarser clock, a tick apart from the fine one
  EXPECT_GE(now.seconds, int64_t(before) - 1);
  EXPECT_LE(now.seconds, int64_t(after) + 1);
  EXPECT_LT(now.micros, 1000000u);
  const plat::TimeOfDay later = plat::time_of_day();
  EXPECT_GE(later.seconds * 1000000 + later.micros, now.seconds * 1000000 + now.micros);
}
