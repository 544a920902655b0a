// The race scanner beside a guest thread that keeps changing its racer objects, and the scanner thread itself.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "host/game/race_scan.h"
#include "tests/host/game/race_scene.h"

namespace {

namespace platform = qelt::host::platform;
namespace rs = race_scene;
using qelt::host::race_scan_racer;

// Moves the racers and fills and empties their slots until stopped.
class GuestWriter {
 public:
  GuestWriter(rs::Scene& scene, std::vector<u32> racers) : scene_(scene), racers_(std::move(racers)) {
    thread_ = std::thread([this] {
      for (u32 n = 0; !stop_.load(); ++n) {
        for (const u32 r : racers_) {
          scene_.put_float(r + rs::racer::kDist, float(n));
          scene_.put_float(r + rs::racer::kSpeed, float(n % 300));
          scene_.put_byte(r + rs::racer::kPosition, u8(1 + n % 4));
          scene_.powerups(r, std::vector<int>(n % 4, int(n % 8)));
        }
      }
    });
  }
  ~GuestWriter() {
    stop_ = true;
    thread_.join();
  }

 private:
  rs::Scene& scene_;
  std::vector<u32> racers_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// The scanner thread runs for the rest of the process: once the test has seen what it needs, the predicate
// parks it, and the test waits for that, so that the thread touches nothing while the process ends. First in
// this file: no scene has switched the heap's record on yet.
TEST(RaceScanThreads, StartRecordsLargeBlocksAndTicksOnItsOwnThread) {
  rs::ensure_game_memory();
  const u32 before = qelt::host::hp_alloc_default(4000);
  struct Seen {
    std::mutex mu;
    std::condition_variable cv;
    int ticks = 0;
    std::thread::id on;
    bool park = false;
    bool parked = false;
  };
  auto* seen = new Seen;  // outlives the test, like the thread
  qelt::host::race_scan_start([seen] {
    {
      std::lock_guard lock(seen->mu);
      ++seen->ticks;
      seen->on = std::this_thread::get_id();
      seen->parked = seen->park;
      seen->cv.notify_all();
      if (!seen->parked) return true;
    }
    for (;;) std::this_thread::sleep_for(std::chrono::hours(24));
  });
  const u32 after = qelt::host::hp_alloc_default(4000);
  std::vector<u32> live = platform::live_large_objects();
  EXPECT_EQ(std::count(live.begin(), live.end(), before), 0);
  EXPECT_EQ(std::count(live.begin(), live.end(), after), 1);

  auto* scene = new rs::Scene;  // stays for the parked thread
  const u32 racer = scene->racer(17);
  {
    std::unique_lock lock(seen->mu);
    const int now = seen->ticks;
    ASSERT_TRUE(seen->cv.wait_for(lock, std::chrono::seconds(30), [&] { return seen->ticks >= now + 2; }));
    EXPECT_NE(seen->on, std::this_thread::get_id());
    seen->park = true;
  }
  EXPECT_EQ(race_scan_racer(17), racer) << "a whole tick after the racer was made";
  std::unique_lock lock(seen->mu);
  EXPECT_TRUE(seen->cv.wait_for(lock, std::chrono::seconds(30), [seen] { return seen->parked; }));
}

TEST(RaceScanThreads, SamplesWhileAGuestThreadWritesAndAnotherAsksForRacers) {
  rs::Scene scene;
  std::vector<u32> racers;
  for (int i = 0; i < 4; ++i) racers.push_back(scene.racer(i));
  GuestWriter writer(scene, racers);
  std::atomic<bool> done{false};
  std::atomic<int> wrong{0};
  std::thread asker([&] {
    while (!done)
      for (int i = 0; i < 4; ++i) {
        const unsigned r = race_scan_racer(i);
        if (r != 0 && r != racers[size_t(i)]) ++wrong;
      }
  });
  int bad = 0;
  for (int n = 0; n < 300; ++n) {
    const qelt::host::RaceSample s = qelt::host::race_sample(platform::live_large_objects());
    int mine = 0;
    for (const qelt::host::race::Racer& r : s.racers) {
      if (r.id >= 4) continue;  // another test's racer
      ++mine;
      if (r.position < 1 || r.position > 4 || r.powerups.size() > 3) ++bad;
    }
    if (mine != 4) ++bad;
  }
  EXPECT_EQ(bad, 0);
  done = true;
  asker.join();
  EXPECT_EQ(wrong.load(), 0);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(race_scan_racer(i), racers[size_t(i)]);
}

}  // namespace
