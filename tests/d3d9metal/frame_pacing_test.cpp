// The frame limiter and the vsync-off drawable gate on a fake clock.
#include <gtest/gtest.h>

#include "d3d9metal/frame_pacing.h"
#include "renderer_kit.h"

namespace renderer_test {
namespace {

constexpr u64 kFrame60 = 1'000'000'000 / 60;  // ns

TEST(FrameLimiterTest, DeadlinesOneFrameApartFromAFirstFrameThatDoesNotWait) {
  FakeClock clock;
  FrameLimiter limiter;
  const u64 start = clock.now();
  for (int i = 0; i < 4; i++) limiter.pace(60, gPresentClock);  // frames that take no time
  EXPECT_EQ(clock.sleeps(), (std::vector<u64>{start + kFrame60, start + 2 * kFrame60, start + 3 * kFrame60}));
}

TEST(FrameLimiterTest, AStallOfMoreThanTwoFramesRestartsTheCadence) {
  FakeClock clock;
  FrameLimiter limiter;
  limiter.pace(60, gPresentClock);
  limiter.pace(60, gPresentClock);
  const u64 last = clock.now();  // the second frame's deadline

  // Exactly two frames late: the cadence holds, two frames catch up without waiting and the third waits.
  clock.advance(2 * kFrame60);
  limiter.pace(60, gPresentClock);
  limiter.pace(60, gPresentClock);
  EXPECT_EQ(clock.sleeps().size(), 1u);
  limiter.pace(60, gPresentClock);
  EXPECT_EQ(clock.sleeps().back(), last + 3 * kFrame60);

  // More than two frames late: no wait, and the cadence restarts from that moment.
  clock.advance(2 * kFrame60 + 1);
  const u64 stalled = clock.now();
  limiter.pace(60, gPresentClock);
  EXPECT_EQ(clock.sleeps().size(), 2u);
  limiter.pace(60, gPresentClock);
  EXPECT_EQ(clock.sleeps().back(), stalled + kFrame60);
}

TEST(FrameLimiterTest, NoLimitNeverSleeps) {
  FakeClock clock;
  FrameLimiter limiter;
  for (i32 limit : {0, -5})
    for (int i = 0; i < 3; i++) limiter.pace(limit, gPresentClock);
  EXPECT_TRUE(clock.sleeps().empty());
  limiter.pace(60, gPresentClock);  // no deadline was kept meanwhile: the first limited frame does not wait
  EXPECT_TRUE(clock.sleeps().empty());
}

TEST(DrawableGateTest, VsyncOffLetsOneDrawableThroughPerInterval) {
  struct Step {
    bool vsync;
    double t;
    bool admitted;
  };
  const double interval = 1.0 / 60;
  const Step steps[] = {
      {false, 100.0, true},     {false, 100.01, false}, {false, 100.0166, false}, {false, 100.017, true},
      {true, 100.018, true},    // vsync on: every drawable, and the time is kept
      {false, 100.03, false},   {false, 100.035, true},
  };
  DrawableGate gate;
  for (const Step& step : steps) EXPECT_EQ(gate.admit(step.vsync, step.t, interval), step.admitted) << step.t;
}

}  // namespace
}  // namespace renderer_test
