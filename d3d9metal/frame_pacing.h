// The timing of presentation: the clock it reads, the display's refresh interval, the gate that lets at most
// one drawable through per refresh interval with vsync off, and the frame limiter.
#pragma once
#include <atomic>
#include <functional>

#include "recomp/types.h"

namespace d3d9metal {

// Nanoseconds of a monotonic clock and an absolute sleep on it.
struct PresentClock {
  std::function<u64()> now;
  std::function<void(u64)> sleepUntil;
};
// plat::mono_ns and plat::sleep_until_ns.
PresentClock SystemClock();
// The clock presentation reads; replaced (by tests) only while no Present runs.
extern PresentClock gPresentClock;

// Seconds between two refreshes of the display's current mode, 1/60 when its rate is 0 or unknown; read at
// the first call and kept for the process.
double RefreshInterval();

// With vsync off, at most one drawable per refresh interval; the frames in between show nothing.
class DrawableGate {
 public:
  // Whether a drawable may be taken at t seconds; when so, t becomes the time of the last one.
  bool admit(bool vsync, double t, double interval);

 private:
  double last_ = 0;
};

// Paces frames to a rate: each frame's deadline is one frame after the last one's, unless that is more than
// one frame in the past, where the cadence restarts from now (so the first frame never waits).
class FrameLimiter {
 public:
  // Sleeps until this frame's deadline on clock, with tight wake-up timing; a limit of 0 or below does nothing.
  void pace(i32 limit, const PresentClock& clock);

 private:
  std::atomic<u64> deadline_{0};  // of the last limited frame
};

}  // namespace d3d9metal
