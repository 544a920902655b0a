/*
 * Decides when frames may be shown, from the display's refresh rate, a gate for frames without
 * vsync and a limiter that sleeps on a replaceable clock.
 */
#include "d3d9metal/frame_pacing.h"

#include "plat/display.h"
#include "plat/precise_timer.h"
#include "plat/time.h"

namespace d3d9metal {

namespace {
constexpr u64 kNsPerSecond = 1000000000;
}

PresentClock SystemClock() { return {plat::mono_ns, plat::sleep_until_ns}; }

PresentClock gPresentClock = SystemClock();

double RefreshInterval() {
  static const double interval = [] {
    const plat::DisplayInfo info = plat::display_info();
    const int hz = info.current ? info.current->refresh_hz : 0;
    return hz > 0 ? 1.0 / hz : 1.0 / 60;
  }();
  return interval;
}

bool DrawableGate::admit(bool vsync, double t, double interval) {
  // A refused frame leaves last_ alone, so the interval runs from the last admitted one.
  if (!vsync && t - last_ < interval) return false;
  last_ = t;
  return true;
}

void FrameLimiter::pace(i32 limit, const PresentClock& clock) {
  if (limit <= 0) return;
  const u64 frame = kNsPerSecond / static_cast<u64>(limit);
  const u64 now = clock.now();
  const u64 previous = deadline_.load(std::memory_order_relaxed);
  // At limit 100 a frame is 10 ms. With the previous deadline at 50 ms, a call at 65 gets 60 and
  // returns unslept, catching up; one at 75 restarts there.
  const u64 deadline = previous + 2 * frame < now ? now : previous + frame;
  deadline_.store(deadline, std::memory_order_relaxed);
  if (deadline <= now) return;
  plat::PreciseTimer precise;
  clock.sleepUntil(deadline);
}

}  // namespace d3d9metal
