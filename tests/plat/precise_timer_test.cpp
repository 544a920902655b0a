/*
 * Checks that the thread's timer slack stays at 1 while nested timers live and returns to 70000
 * after the outer one ends.
 */
#include "plat/precise_timer.h"

#include <gtest/gtest.h>
#include <sys/prctl.h>

TEST(PlatPreciseTimer, TightensSlackInScopeAndRestoresIt) {
  prctl(PR_SET_TIMERSLACK, 70000, 0, 0, 0);
  {
    plat::PreciseTimer outer;
    EXPECT_EQ(prctl(PR_GET_TIMERSLACK, 0, 0, 0, 0), 1);
    {
      plat::PreciseTimer inner;
      EXPECT_EQ(prctl(PR_GET_TIMERSLACK, 0, 0, 0, 0), 1);
    }
    EXPECT_EQ(prctl(PR_GET_TIMERSLACK, 0, 0, 0, 0), 1);
  }
  EXPECT_EQ(prctl(PR_GET_TIMERSLACK, 0, 0, 0, 0), 70000);
}
