// The silent road: no audio output opens, and the silent thread mixes every 10 ms on a clock the test
// drives. Its own process, as the mixer starts once per process.
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "host/directx/dsound_mixer.h"
#include "tests/fixtures/stderr_lines.h"
#include "tests/host/directx/mix_buf.h"
#include "tests/host/kernel32/k32_mem_fixture.h"

namespace mixer_test {
namespace {

constexpr u64 kMs = 1'000'000;

// Time moves only when the test moves it; a sleep records its deadline and blocks until time reaches it.
// Never destroyed: the silent thread sleeps on it to the end of the process.
struct TestClock {
  std::mutex mu;
  std::condition_variable cv;
  u64 now = 0;
  std::vector<u64> deadlines;  // of every sleep entered
  size_t reported = 0;         // of them
};
TestClock& test_clock() {
  static TestClock* c = new TestClock;
  return *c;
}

u64 clock_now() {
  std::lock_guard lock(test_clock().mu);
  return test_clock().now;
}

void clock_sleep(u64 deadline) {
  TestClock& c = test_clock();
  std::unique_lock lock(c.mu);
  c.deadlines.push_back(deadline);
  c.cv.notify_all();
  c.cv.wait(lock, [&] { return c.now >= deadline; });
}

// Moves time by `by`, then waits until the thread sleeps towards `deadline`; the deadlines of the sleeps
// entered since the last call.
std::vector<u64> advance_until_asleep(u64 by, u64 deadline) {
  TestClock& c = test_clock();
  std::unique_lock lock(c.mu);
  c.now += by;
  c.cv.notify_all();
  c.cv.wait(lock, [&] { return !c.deadlines.empty() && c.deadlines.back() == deadline; });
  std::vector<u64> entered(c.deadlines.begin() + long(c.reported), c.deadlines.end());
  c.reported = c.deadlines.size();
  return entered;
}

double cursor_of(const MixBuf& b) {
  std::lock_guard lock(qelt::host::mixer_mu());
  return b->cursor;
}

TEST(MixerSilent, WithoutAnOutputEachPeriodMixes480FramesAndMissedPeriodsAreCaughtUp) {
  setenv("SDL_AUDIODRIVER", "nosuch", 1);
  qelt::host::ensure_test_host();
  qelt::host::set_silent_clock({clock_now, clock_sleep});
  MixBuf b(16, 2, 100000, 48000);
  {
    std::lock_guard lock(qelt::host::mixer_mu());
    b->playing = b->looping = true;
  }

  const std::vector<std::string> lines = stderr_lines([] { qelt::host::ensure_started(); });
  ASSERT_EQ(lines.size(), 1u);
  const std::string head = "[dsound] audio output unavailable (", tail = "); running silent";
  EXPECT_EQ(lines[0].substr(0, head.size()), head) << lines[0];
  ASSERT_GT(lines[0].size(), head.size() + tail.size()) << "SDL's reason is missing: " << lines[0];
  EXPECT_EQ(lines[0].substr(lines[0].size() - tail.size()), tail) << lines[0];
  EXPECT_TRUE(stderr_lines([] { qelt::host::ensure_started(); }).empty()) << "started once";

  // One period mixed at the start, then one per deadline 10 ms apart.
  EXPECT_EQ(advance_until_asleep(0, 10 * kMs), std::vector<u64>{10 * kMs});
  EXPECT_EQ(cursor_of(b), 480.0);
  EXPECT_EQ(advance_until_asleep(10 * kMs, 20 * kMs), std::vector<u64>{20 * kMs});
  EXPECT_EQ(cursor_of(b), 960.0);
  // A jump of 50 ms: five periods back to back, none skipped.
  EXPECT_EQ(advance_until_asleep(50 * kMs, 70 * kMs),
            (std::vector<u64>{30 * kMs, 40 * kMs, 50 * kMs, 60 * kMs, 70 * kMs}));
  EXPECT_EQ(cursor_of(b), 960.0 + 5 * 480);
  std::lock_guard lock(qelt::host::mixer_mu());
  b->playing = false;
}

}  // namespace
}  // namespace mixer_test
