// Position and stop notifications fired by the mix, and a guest thread woken by one from a host thread.
#include <atomic>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "host/directx/dsound_mixer.h"
#include "tests/host/directx/mix_buf.h"
#include "tests/host/kernel32/k32_sync_fixture.h"

namespace mixer_test {
namespace {

using k32_sync_test::g_host;
using k32_sync_test::Guest;
using k32_sync_test::kInfinite;
using k32_sync_test::KObj;
using k32_sync_test::kWaitFailed;
using qelt::host::render;

class MixerNotify : public k32_sync_test::SyncTest {
 protected:
  static std::shared_ptr<KObj> event() { return std::make_shared<KObj>(); }
  // Whether the event was signalled since the last look; clears it.
  static bool took(KObj& e) { return e.signalled.exchange(0) != 0; }
  static void mix(u32 n) {
    std::vector<float> out(2 * n);
    render(out.data(), n);
  }
};

// At 48000 Hz one output frame is one buffer frame, so the mixes cover frames 0 to 39, 40 to 79
// and 80 to 99. Position -1 stands for the stop, which comes in the third mix.
TEST_F(MixerNotify, OneShotBufferFiresFromFrameZeroToItsStopAndStandsStoppedAtZero) {
  MixBuf b(16, 2, 100, 48000);
  b.fill(0x4000);
  auto first = event(), middle = event(), stop = event();
  b->notifs = {{0, first}, {50, middle}, {-1, stop}};
  b->playing = true;
  mix(40);
  EXPECT_TRUE(took(*first));
  EXPECT_FALSE(took(*middle));
  mix(40);
  EXPECT_FALSE(took(*first));
  EXPECT_TRUE(took(*middle));
  EXPECT_FALSE(took(*stop));
  std::vector<float> out(2 * 40);
  render(out.data(), 40);  // reaches frame 100 after 20 frames
  EXPECT_TRUE(took(*stop));
  EXPECT_FALSE(took(*first));
  EXPECT_FALSE(took(*middle));
  EXPECT_FALSE(b->playing);
  EXPECT_EQ(b->cursor, 0.0);
  // Output frame 19 plays buffer frame 99, the last one. From frame 20 on both channels must be
  // silent.
  EXPECT_GT(out[2 * 19], 0.0f);
  for (u32 i = 2 * 20; i < out.size(); ++i) EXPECT_EQ(out[i], 0.0f) << i;
  mix(40);
  EXPECT_FALSE(took(*first) || took(*middle) || took(*stop));
}

TEST_F(MixerNotify, LoopingBufferFiresEachOncePerPassAndFrameZeroAfterEveryWrap) {
  MixBuf b(16, 2, 100, 48000);
  auto zero = event(), sixty = event(), stop = event();
  b->notifs = {{0, zero}, {60, sixty}, {-1, stop}};
  b->playing = b->looping = true;
  // Slices of 30 frames over three passes: frame 0 at 0, 100 and 200; frame 60 at 60, 160 and 260.
  const bool fires_zero[] = {true, false, false, true, false, false, true, false, false, false};
  // Slice 2 covers frames 60 to 89, slice 5 covers 150 to 179 and slice 8 covers 240 to 269, each
  // holding one frame 60 of its pass.
  const bool fires_sixty[] = {false, false, true, false, false, true, false, false, true, false};
  for (int slice = 0; slice < 10; ++slice) {
    mix(30);
    EXPECT_EQ(took(*zero), fires_zero[slice]) << slice;
    EXPECT_EQ(took(*sixty), fires_sixty[slice]) << slice;
  }
  EXPECT_FALSE(took(*stop));
  EXPECT_TRUE(b->playing);
  // The 300 frames end exactly on a wrap. The cursor already stands at 0, but that frame has not
  // been played, so its event waits for the next mix.
  EXPECT_EQ(b->cursor, 0.0);
  mix(1);
  EXPECT_TRUE(took(*zero));
}

TEST_F(MixerNotify, LoopingAtAFractionalRateFiresFrameZeroOncePerPass) {
  MixBuf b(16, 2, 100, 22050);
  auto zero = event();
  b->notifs = {{0, zero}};
  b->playing = b->looping = true;
  int fired = 0;
  // A slice moves 10 * 0.459375 = 4.59375 buffer frames, far less than a pass, so frame 0 can come
  // up at most once per slice and no firing is lost between looks. After the start the cursor does
  // not land exactly on 0 in this run, so the wrap itself has to be noticed.
  for (int slice = 0; slice < 200; ++slice) {  // 2000 output frames: 918.75 buffer frames
    mix(10);
    fired += took(*zero);
  }
  EXPECT_EQ(fired, 10);  // frame 0 of each of the passes 0 to 9
  EXPECT_NEAR(b->cursor, 18.75, 1e-6);
}

TEST_F(MixerNotify, GuestThreadWaitingOnTheEventWakesWhenAHostThreadMixes) {
  Guest main;
  const u32 ev = main.call("CreateEventA", {0, 0, 0, 0});
  MixBuf b(16, 2, 100, 48000);
  {
    std::lock_guard lock(qelt::host::mixer_mu());
    // The notification holds the same object as the guest's handle, so the mix signals what the
    // guest waits on.
    b->notifs = {{10, g_host->get(ev)}};
    b->playing = true;
  }
  // Starts as a failure value, so the 0 expected below can come only from the finished wait.
  std::atomic<u32> woke{kWaitFailed};
  std::thread waiter([&] {
    Guest g;
    woke = g.call("WaitForSingleObject", {ev, kInfinite});
  });
  // The mix must not start until the waiter is blocked. Otherwise the event could be signalled
  // first and the wait would return without a wakeup being tested.
  await_waiters(obj(ev), 1);
  std::thread audio([] { mix(16); });
  audio.join();
  waiter.join();
  EXPECT_EQ(woke.load(), 0u);
  EXPECT_EQ(obj(ev).signalled.load(), 0) << "the auto-reset event is taken by its waiter";
}

}  // namespace
}  // namespace mixer_test
