// The standings, spectator, roster and award-stats texts of the race feed, and the store's "roster" key.
#include <gtest/gtest.h>

#include <climits>
#include <limits>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "host/game/game_state.h"
#include "host/game/race_feed.h"
#include "tests/host/game/race_cases.h"

namespace race = qelt::host::race;
namespace state = qelt::host::state;

namespace {

// EXPECT and not ASSERT, so one wrong text does not hide the cases after it.
void expect_goldens(const std::vector<race_cases::Golden>& cases) {
  for (const race_cases::Golden& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.text(), c.expected);
  }
}

TEST(RaceStandingsJson, Goldens) { expect_goldens(race_cases::standings_goldens()); }
TEST(RaceStatsJson, Goldens) { expect_goldens(race_cases::stats_goldens()); }
TEST(RaceRosterJson, Goldens) { expect_goldens(race_cases::roster_goldens()); }

TEST(RaceMs, RoundsHalvesAwayAndSaturates) {
  constexpr float kInf = std::numeric_limits<float>::infinity();
  struct Case {
    float seconds;
    int ms;
  };
  // 0.0025f lies below 0.0025, but times 1000 in single precision it is 2.5.
  const Case cases[] = {
      {61.2345f, 61235}, {-1.5f, -1500},   {0.0025f, 3},
      {-0.0025f, -3},    {1e30f, INT_MAX}, {-1e30f, INT_MIN},
      {kInf, INT_MAX},   {-kInf, INT_MIN}, {std::numeric_limits<float>::quiet_NaN(), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.seconds);
    EXPECT_EQ(race::ms(c.seconds), c.ms);
  }
  EXPECT_EQ(race::round_int(2.5), 3);
  EXPECT_EQ(race::round_int(-2.5), -3);
  // The half rounds up to 2147483647, which is INT_MAX itself and still fits. Of the last two
  // values, -2147483648.4 rounds to INT_MIN, while -2147483648.6 rounds to one below it and is
  // held at the limit.
  EXPECT_EQ(race::round_int(2147483646.5), INT_MAX);
  EXPECT_EQ(race::round_int(2147483647.4), INT_MAX);
  EXPECT_EQ(race::round_int(-2147483648.4), INT_MIN);
  EXPECT_EQ(race::round_int(-2147483648.6), INT_MIN);
}

race::Racer racer(int id, int position, int lap, float dist) {
  race::Racer r;
  r.id = id;
  r.position = position;
  r.lap = lap;
  r.dist = dist;
  return r;
}

TEST(RaceStandingsJson, OnlyFinishedRacersGetATimingRecord) {
  std::map<int, race::Timing> timing;
  const std::vector<race::TracePoint> trace = {{0, 0}, {100, 10}};
  // The trace holds distance and clock: the leader was at 50 after 5 s, halfway between its two
  // points. Racer 1 is there at 12, so its gap is 12 - 5 = 7 s. Racer 2 is on lap 2 of 3 and gets
  // no record.
  race::standings_json({racer(0, 1, 4, 100), racer(1, 2, 4, 50), racer(2, 3, 2, 50)}, {}, 3, 0, timing, trace, 12);
  ASSERT_EQ(timing.size(), 1u);
  EXPECT_EQ(timing[1].final_gap_ms, 7000);
  EXPECT_EQ(timing[1].finish_ms, -1);
}

TEST(RaceRoster, StoreRules) {
  const std::vector<race::Racer> racers = {racer(2, 1, 1, 0)};
  // No player list is set, so racer 2 is written as an ai without mods; the local index 0 makes it
  // not local.
  const std::string two = R"([{"racer":2,"mods":[],"local":false,"ai":true}])";
  // The store outlives a test, so both keys are emptied before the rules are checked.
  state::set("race_result", "");
  state::set("roster", "");
  race::Feed feed;

  feed.players_stale = true;
  feed.publish_roster(racers, 0, "", "");
  EXPECT_EQ(state::get("roster"), "") << "a stale player list publishes nothing";
  feed.players_stale = false;

  feed.publish_roster(racers, 0, "", "");
  EXPECT_EQ(state::get("roster"), two);

  // From here on the steps build on each other: the roster published above must survive two empty
  // lists, and the third one clears it.
  feed.active = true;
  feed.publish_roster({}, 0, "", "");
  EXPECT_EQ(state::get("roster"), two) << "a race without racers keeps the roster";
  feed.active = false;

  state::set("race_result", R"({"final":true})");
  feed.publish_roster({}, 0, "", "");
  EXPECT_EQ(state::get("roster"), two) << "an empty roster keeps the old one while a result is present";

  state::set("race_result", "");
  feed.publish_roster({}, 0, "", "");
  EXPECT_EQ(state::get("roster"), "") << "an empty roster without a result clears the key";
}

}  // namespace
