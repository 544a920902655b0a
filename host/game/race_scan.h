// The race scanner: a host thread that samples the running game five times a second and drives the one race
// feed. Racer objects and award-statistics blocks are found among the guest heap's recorded large blocks; the
// lobby, the race settings and the racers' state table hang off fixed guest addresses. The game's objects are
// read while guest threads write them, through platform::GuestReader.
#pragma once
#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "host/game/platform.h"
#include "host/game/race_feed.h"
#include "recomp/types.h"

namespace qelt::host {

// Fields of a racer object that other features read: the shield (above 0: shielded) and the health (below 1:
// wrecked), both signed words.
inline constexpr u32 kRacerShield = 0xBC;
inline constexpr u32 kRacerHealth = 0x3DC;

// The guest address of the racer object last found for each racer index; 0 until one is found, never
// cleared. Stored with release order, loaded with acquire order.
extern std::array<std::atomic<u32>, 256> g_racer_addr;

// Switches on the heap's record of large blocks and starts the scanner thread, detached, with the predicate
// that tells on each tick whether anyone wants race data. Throws std::system_error when the thread cannot be
// made.
void race_scan_start(std::function<bool()> wanted);

// The guest address of racer i's object while it still looks like racer i's object (its vtable and index
// byte); 0 otherwise. Any thread.
unsigned race_scan_racer(int i);

// What one look at the game gives.
struct RaceSample {
  std::vector<race::Player> players;              // the lobby's, in list order
  std::map<int, std::vector<float>> award_stats;  // by racer index
  std::vector<race::Racer> racers;                // in block order
};

// Players from the lobby, award statistics and racers from the live blocks (ascending guest addresses), with
// the store's "race_type", "_roster", "_car_names" and "_mod_names". Enters every racer object it finds into
// g_racer_addr.
RaceSample race_sample(const std::vector<u32>& live);

// The scanner thread's state from tick to tick: its feed, the idle logic and the award texts last handed over.
class RaceScanner {
 public:
  using LiveFn = std::function<std::vector<u32>()>;
  explicit RaceScanner(std::function<bool()> wanted, LiveFn live = platform::live_large_objects);

  // One tick at now, monotonic nanoseconds: a scan handed to the feed while the predicate holds; otherwise
  // the feed is reset at the first idle tick after busy ones, a pending race start is dropped, and every
  // 25th idle tick lets the heap's record drop freed blocks.
  void tick(std::int64_t now);
  race::Feed& feed() { return feed_; }

 private:
  void scan(std::int64_t now);

  std::function<bool()> wanted_;
  LiveFn live_;
  race::Feed feed_;
  unsigned idle_ticks_ = 0;
  bool was_idle_ = true;
  std::string awards_;
  std::string award_stats_;
};

}  // namespace qelt::host
