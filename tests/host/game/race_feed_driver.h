// A driver for the race feed: scripted scanner ticks into one Feed, with real store subscribers recording every
// change and event. The scenarios check the lines they expect; the peer test reads every recorded line with
// Python's json module.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "host/game/race_feed.h"

namespace race_feed_driver {

struct Recorded {
  std::vector<std::string> changes;  // "key=value", public keys only, in announcement order
  std::vector<std::string> events;   // event lines
  std::vector<std::string> lines;    // the change lines and event lines as they leave the process
};

// The recorder, subscribed to the store on first use.
Recorded& recorded();

// Empties the race keys, the envelope, a pending start and the totals, then forgets what was recorded.
void fresh_store();

struct Driver {
  qelt::host::race::Feed feed;
  int me = 0;
  int lap_count = 3;
  std::string car = "Rig";
  std::string mods;
  // One tick at seconds of the scanner clock.
  void tick(double seconds, std::vector<qelt::host::race::Racer> racers);
};

qelt::host::race::Racer racer(int id, int position, int lap, float lap_time = 0, float dist = 0);
qelt::host::race::Player player(int join_ref, int racer, std::string name, std::vector<std::string> mods = {});

// The changes recorded so far, without "roster" and "standings" (whose texts other cases check).
std::vector<std::string> short_changes();
// The last recorded value of key; "<none>" when the key was not announced.
std::string last(const std::string& key);

struct Scenario {
  const char* what;
  void (*run)();
};

const std::vector<Scenario>& lifecycle_scenarios();
const std::vector<Scenario>& timing_scenarios();
const std::vector<Scenario>& result_scenarios();

}  // namespace race_feed_driver
