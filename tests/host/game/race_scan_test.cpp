// The race scanner over fake game objects in guest memory: one sample at a time, and the scanner's ticks
// observed through the store's lines and the envelope.
#include "host/game/race_scan.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "host/game/game_state.h"
#include "tests/host/game/json_peer.h"
#include "tests/host/game/race_feed_driver.h"
#include "tests/host/game/race_scene.h"

namespace {

namespace race = qelt::host::race;
namespace state = qelt::host::state;
namespace platform = qelt::host::platform;
namespace drv = race_feed_driver;
using qelt::host::race_sample;
using qelt::host::race_scan_racer;
using qelt::host::RaceSample;
using qelt::host::RaceScanner;
using race_scene::Node;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// Each test builds racers, awards or a lobby in guest memory through scene_, then calls sample()
// and compares the result with what it wrote. The store outlives a test, so the constructor gives
// every test the same blank starting point.
class RaceScanTest : public testing::Test {
 protected:
  RaceScanTest() {
    drv::fresh_store();
    for (const char* key : {"race_type", "_roster", "_car_names", "_mod_names", "_awards", "_award_stats", "racer",
                            "_car", "_mods"})
      state::set(key, "");
  }
  // The list of live blocks is fetched anew on each call, so a block made or freed since the last
  // sample counts at once.
  static RaceSample sample() { return race_sample(platform::live_large_objects()); }
  // The racers of the sample with index id.
  static std::vector<race::Racer> racers(const RaceSample& s, int id) {
    // All matches are copied, not just the first, so a test can tell a missing racer from one that
    // was found twice.
    std::vector<race::Racer> out;
    std::copy_if(s.racers.begin(), s.racers.end(), std::back_inserter(out),
                 [id](const race::Racer& r) { return r.id == id; });
    return out;
  }
  static race::Racer only(int id) {
    const std::vector<race::Racer> found = racers(sample(), id);
    // This expectation does not stop the test, so the return below has to cope with an empty
    // result and hands back a default racer.
    EXPECT_EQ(found.size(), 1u);
    return found.empty() ? race::Racer{} : found[0];
  }

  // Built before the constructor's body runs. Its destructor frees the blocks and zeroes the lobby
  // pointer, the settings pointer and the state table, so nothing placed by one test is found by
  // the next.
  race_scene::Scene scene_;
};

TEST_F(RaceScanTest, ARacerObjectIsFoundAtTheFirstSeventeenWordsOfItsBlock) {
  struct Case {
    u32 offset;
    bool found;
  };
  // Offset 0x40 is word 16 counted from zero, the seventeenth and last one looked at; 0x44 is one
  // word further. The object still fits its 0x1000-byte block there (0x44 + 0xF4C + 4 = 0xF94), so
  // the miss comes from the offset alone.
  for (const Case c : {Case{0, true}, Case{4, true}, Case{0x40, true}, Case{0x44, false}}) {
    SCOPED_TRACE(c.offset);
    // A scene per case frees the block at the end of the round. With one shared scene, racer 7 of
    // an earlier offset would still be live and would hide the miss at 0x44.
    race_scene::Scene scene;
    const u32 r = scene.racer(7, c.offset);
    const std::vector<race::Racer> found = racers(sample(), 7);
    EXPECT_EQ(found.size(), c.found ? 1u : 0u);
    if (c.found) {
      // The published address is that of the object, block plus offset, not the start of the
      // block.
      EXPECT_EQ(qelt::host::g_racer_addr[7].load(), r);
    }
  }
}

TEST_F(RaceScanTest, TheFieldsOfARacer) {
  const u32 r = scene_.racer(3);
  // The byte 0xFF has to come back as -1, so the position is read as a signed byte.
  scene_.put_byte(r + race_scene::racer::kPosition, u8(-1));
  scene_.put_byte(r + race_scene::racer::kLap, 2);
  scene_.put_float(r + race_scene::racer::kLapTime, 12.5f);
  scene_.put_float(r + race_scene::racer::kBestLap, 61.25f);
  scene_.put_float(r + race_scene::racer::kDist, 1234.5f);
  // Rounding would turn 87.9 into 88; dropping the sign and then truncating gives 87.
  scene_.put_float(r + race_scene::racer::kSpeed, -87.9f);
  scene_.put(r + race_scene::racer::kHealth, 0);
  const race::Racer s = only(3);
  EXPECT_EQ(s.position, -1);
  EXPECT_EQ(s.lap, 2);
  EXPECT_EQ(s.lap_time, 12.5f);
  EXPECT_EQ(s.best_lap, 61.25f);
  EXPECT_EQ(s.dist, 1234.5f);
  EXPECT_EQ(s.mph, 87) << "the absolute speed, truncated";
  EXPECT_TRUE(s.wrecked);
  // Health 1 is the smallest whole value above the wrecked state, so this pins the boundary at
  // zero.
  scene_.put(r + race_scene::racer::kHealth, 1);
  EXPECT_FALSE(only(3).wrecked);
}

TEST_F(RaceScanTest, FloatsThatAreNotFiniteCountAsZeroAndTheSpeedSaturates) {
  struct Case {
    float value;
    float as_float;
    int mph;
  };
  const u32 r = scene_.racer(4);
  // 2147483520 is the largest float below 2^31 and still converts exactly. 1e30 lies beyond the
  // int range, where a plain conversion is undefined in C++, so the speed stops at INT_MAX. A
  // negative value loses its sign only in mph: -1e30 stays -1e30 in the float fields.
  for (const Case c : {Case{kNaN, 0, 0}, Case{-kNaN, 0, 0}, Case{kInf, 0, 0}, Case{-kInf, 0, 0},
                       Case{1e30f, 1e30f, INT_MAX}, Case{-1e30f, -1e30f, INT_MAX},
                       Case{2147483520.0f, 2147483520.0f, 2147483520}}) {
    SCOPED_TRACE(c.value);
    for (const u32 field : {race_scene::racer::kSpeed, race_scene::racer::kDist, race_scene::racer::kLapTime,
                            race_scene::racer::kBestLap})
      scene_.put_float(r + field, c.value);
    const race::Racer s = only(4);
    EXPECT_EQ(s.mph, c.mph);
    EXPECT_EQ(s.dist, c.as_float);
    EXPECT_EQ(s.lap_time, c.as_float);
    EXPECT_EQ(s.best_lap, c.as_float);
  }
}

TEST_F(RaceScanTest, PowerupSlots) {
  struct Case {
    const char* what;
    std::vector<int> kinds;
    bool null_array;
    bool has;
    std::vector<int> expected;
  };
  // has_powerups separates "known to hold none" from "not readable". A null array is fine while
  // the count is zero, but with two filled slots it makes the answer unknown, as does a count of
  // four. In both of those cases the list stays empty.
  const std::vector<Case> cases = {
      {"none filled", {}, false, true, {}},
      {"none filled, no array", {}, true, true, {}},
      {"one", {5}, false, true, {5}},
      {"three", {1, 7, 3}, false, true, {1, 7, 3}},
      {"four", {1, 2, 3, 4}, false, false, {}},
      {"two without an array", {2, 6}, true, false, {}},
  };
  const u32 r = scene_.racer(2);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    scene_.powerups(r, c.kinds);
    // powerups() writes the array pointer each time, so it must be cleared afterwards; the next
    // case puts it back.
    if (c.null_array) scene_.put(r + race_scene::racer::kSlots, 0);
    const race::Racer s = only(2);
    EXPECT_EQ(s.has_powerups, c.has);
    EXPECT_EQ(s.powerups, c.expected);
  }
}

TEST_F(RaceScanTest, TheStateTableAndEliminationRaces) {
  struct Case {
    int index;
    u32 st;
    const char* race_type;
    bool spectating, left, racing;
  };
  // State 5 means spectating, except in an Eliminator race, where no flag is set; an empty race
  // type counts as not Eliminator. State 4 means left even in an Eliminator race, and state 1
  // means racing. Indices 0 and 19 are the two ends of the table.
  const std::vector<Case> cases = {
      {0, 5, R"("Circuit")", true, false, false},   {19, 5, "", true, false, false},
      {1, 5, R"("Eliminator")", false, false, false}, {2, 4, R"("Eliminator")", false, true, false},
      {3, 1, "", false, false, true},               {4, 0, "", false, false, false},
      {20, 5, "", false, false, false},  // beyond the table's 20 entries: state 0
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.index);
    race_scene::Scene scene;
    scene.racer(c.index);
    scene.state(c.index, c.st);
    // Set in every case, even to empty, because the store keeps the previous case's race type
    // although the scene is new.
    state::set("race_type", c.race_type);
    const race::Racer s = only(c.index);
    EXPECT_EQ(s.spectating, c.spectating);
    EXPECT_EQ(s.left, c.left);
    EXPECT_EQ(s.racing, c.racing);
  }
}

TEST_F(RaceScanTest, ThePlayersOfTheLobby) {
  // The roster maps a join reference to a racer index: 11 gives racer 4, 12 has a value that does
  // not parse, 14 has an empty one and 13 is absent.
  state::set("_roster", "11:4,12:x7,14:");
  state::set("_car_names", "3:Rig,-2:Old Van");
  // Mod 2 has an empty name and is left out of Ann's list, so her mods 1, 2 and 5 give two names.
  // Bo's 9 and 0 have no entry at all and give none.
  state::set("_mod_names", "1:Decoy_Drop,2:,5:Nitro_Pack");
  // The car number is signed, as -2 shows. The third name holds the UTF-16 pair D83D DE00, which
  // is U+1F600. The last name fills all 16 units of the field, so reading must stop at the field's
  // end and not wait for a zero.
  std::vector<Node> nodes = {
      {11, u"Ann", 3, {1, 2, 5}},
      {12, u"Bo", -2, {9, 0, 0}},
      {13, u"Cy\xD83D\xDE00", 8, {0, 0, 0}},
      {14, u"sixteen_units_ab", 3, {0, 0, 0}},
  };
  scene_.lobby(nodes);
  const RaceSample s = sample();
  // Fatal on a mismatch, because the lines below index the players directly.
  ASSERT_EQ(s.players.size(), 4u);
  EXPECT_EQ(s.players[0].join_ref, 11);
  EXPECT_EQ(s.players[0].racer, 4);
  EXPECT_EQ(s.players[0].name, "Ann");
  EXPECT_EQ(s.players[0].car, "Rig");
  EXPECT_EQ(s.players[0].mods, (std::vector<std::string>{"Decoy_Drop", "Nitro_Pack"}));
  EXPECT_EQ(s.players[1].racer, 0) << "a roster value that is no number";
  EXPECT_EQ(s.players[1].car, "Old Van");
  EXPECT_TRUE(s.players[1].mods.empty());
  EXPECT_EQ(s.players[2].racer, -1) << "no roster entry";
  EXPECT_EQ(s.players[2].name, "Cy\xF0\x9F\x98\x80") << "a surrogate pair is one four-byte sequence";
  EXPECT_EQ(s.players[2].car, "");
  EXPECT_EQ(s.players[3].racer, -1) << "an empty roster value";
  EXPECT_EQ(s.players[3].name, "sixteen_units_ab") << "a name of 16 units without a terminator";
}

TEST_F(RaceScanTest, OnlyTheFirst32PlayerNodesAreTaken) {
  std::vector<Node> nodes;
  // The join references run from 1 to 33, so a last player with reference 32 proves that the front
  // of the list was kept, in order.
  for (int i = 0; i < 33; ++i) nodes.push_back({i + 1, u"P", 0, {0, 0, 0}});
  scene_.lobby(nodes);
  const RaceSample s = sample();
  ASSERT_EQ(s.players.size(), 32u);
  EXPECT_EQ(s.players.back().join_ref, 32);
}

TEST_F(RaceScanTest, AwardStatistics) {
  // An award block names its player by join reference, and the roster turns that into a racer
  // index. Reference 0 has both a roster entry and a lobby node here, so its award is dropped for
  // the zero itself, not for a missing link.
  state::set("_roster", "21:5,22:6,0:7");
  scene_.lobby({{21, u"A"}, {22, u"B"}, {0, u"Z"}, {23, u"C"}});
  scene_.racer(5);
  scene_.award(22, 0.5f, 100);  // not a lap completed yet
  scene_.award(0, 3, 300);      // join reference 0
  scene_.award(23, 3, 400);     // a player without a racer index
  u32 first = scene_.award(21, 1, 10);
  u32 second = scene_.award(21, 1, 10);
  // The heap need not hand out rising addresses, so the pair is ordered by address first; the
  // block at the higher address is expected to win.
  if (second < first) std::swap(first, second);
  scene_.put_float(first + 0x30, 11);
  scene_.put_float(second + 0x30, 22);  // the later block for the same racer
  // 0x4C is value 7 of the block, (0x4C - 0x30) / 4, the completed laps. Value 47 is left as
  // written, 10 + 47 = 57.
  scene_.put_float(second + 0x4C, 2);

  const RaceSample s = sample();
  // One entry means that the three awards set up to be ignored left nothing behind.
  ASSERT_EQ(s.award_stats.size(), 1u);
  const std::vector<float>& values = s.award_stats.at(5);
  ASSERT_EQ(values.size(), race::kStatNames.size());
  EXPECT_EQ(values[0], 22);
  EXPECT_EQ(values[7], 2);
  EXPECT_EQ(values[47], 57);
  const std::vector<race::Racer> five = racers(s, 5);
  ASSERT_EQ(five.size(), 1u);
  EXPECT_EQ(five[0].award_stats, values);
}

TEST_F(RaceScanTest, WithoutALobbyRacersAreStillScanned) {
  state::set("_roster", "21:5");
  // The award and its roster entry are both valid, but the link runs through the lobby's players,
  // so without a lobby the statistics reach no racer.
  scene_.award(21, 3);
  scene_.racer(5);
  const RaceSample s = sample();
  EXPECT_TRUE(s.players.empty());
  EXPECT_TRUE(s.award_stats.empty());
  ASSERT_EQ(racers(s, 5).size(), 1u);
  EXPECT_TRUE(racers(s, 5)[0].award_stats.empty());
}

TEST_F(RaceScanTest, FreedBlocksLeaveTheScan) {
  const u32 r = scene_.racer(9);
  ASSERT_EQ(racers(sample(), 9).size(), 1u);
  // free_block also takes the block off the scene's own list, so the destructor does not free it a
  // second time.
  scene_.free_block(r);
  EXPECT_TRUE(racers(sample(), 9).empty());
}

TEST_F(RaceScanTest, ARacerAddressIsGivenOutWhileTheObjectStillLooksLikeIt) {
  const u32 r = scene_.racer(12);
  // No test above scans index 12, so no address is known for it yet.
  EXPECT_EQ(race_scan_racer(12), 0u) << "not scanned yet";
  sample();
  EXPECT_EQ(race_scan_racer(12), r);
  EXPECT_EQ(race_scan_racer(256), 0u);
  EXPECT_EQ(race_scan_racer(-1), 0u);
  EXPECT_EQ(race_scan_racer(INT_MIN), 0u);
  // No sample is taken between this write and the lookup: the lookup itself reads the object's
  // index byte and vtable again.
  scene_.put_byte(r + race_scene::racer::kIndex, 13);
  EXPECT_EQ(race_scan_racer(12), 0u) << "a changed index byte";
  scene_.put_byte(r + race_scene::racer::kIndex, 12);
  // The address comes back without a new scan, so a failed lookup does not forget it.
  EXPECT_EQ(race_scan_racer(12), r);
  scene_.put(r, race_scene::kRacerVtable + 4);
  EXPECT_EQ(race_scan_racer(12), 0u) << "a stale vtable";
}

// --- the tick ---

class RaceScannerTickTest : public RaceScanTest {
 protected:
  // A race of one racer, the local player's, on lap 1 of 3.
  u32 race_of_one() {
    state::set("racer", "0");
    scene_.laps(3);
    return scene_.racer(0);
  }
  // A trace point no reset of the feed leaves in place.
  static void mark(RaceScanner& s) { s.feed().trace.push_back({1, 1}); }
  // Widened before the multiplication, since tick 11 would already overflow a 32-bit int.
  static std::int64_t at(int tick) { return std::int64_t(tick) * 200'000'000; }
  static int count(const std::string& change) {
    // Changes are compared whole, as key=value, so "laps=" counts only the times laps was emptied
    // and never "laps=3".
    const std::vector<std::string>& changes = drv::recorded().changes;
    return int(std::count(changes.begin(), changes.end(), change));
  }

  // The scanner asks for this through its first callback, so a test switches between busy and idle
  // by assigning it between ticks.
  bool wanted_ = false;
  int live_calls_ = 0;
  RaceScanner scanner_{[this] { return wanted_; },
                       [this] {
                         // Counts how often the scanner asks for the live blocks, which busy ticks
                         // do to scan and some idle ticks do to prune.
                         ++live_calls_;
                         return platform::live_large_objects();
                       }};
};

TEST_F(RaceScannerTickTest, IdleFromTheStartDropsAPendingStartOnEveryTickAndNeverResets) {
  race_of_one();
  // Drops what the setup recorded, so the check at the end sees only changes made by the ticks.
  drv::recorded().changes.clear();
  mark(scanner_);
  for (int tick = 1; tick <= 3; ++tick) {
    race::start_race();
    // Makes sure there is a pending start to drop; otherwise the checks after the tick would prove
    // nothing.
    ASSERT_FALSE(state::envelope().race_id.empty());
    scanner_.tick(at(tick));
    EXPECT_EQ(state::envelope().race_id, "");
    EXPECT_EQ(state::envelope().race_ms, -1);
  }
  EXPECT_EQ(scanner_.feed().trace.size(), 1u) << "no reset";
  EXPECT_TRUE(drv::recorded().changes.empty());
  EXPECT_EQ(live_calls_, 0);
}

TEST_F(RaceScannerTickTest, TheFirstIdleTickAfterBusyOnesResetsTheFeedOnce) {
  race_of_one();
  wanted_ = true;
  scanner_.tick(at(1));
  scanner_.tick(at(2));
  EXPECT_TRUE(scanner_.feed().active);
  // Two busy ticks report the lap count once, since it did not change between them.
  EXPECT_EQ(count("laps=3"), 1);
  EXPECT_EQ(count("lap=1"), 1);
  EXPECT_FALSE(state::envelope().race_id.empty());

  wanted_ = false;
  scanner_.tick(at(3));
  EXPECT_FALSE(scanner_.feed().active);
  EXPECT_EQ(count("laps="), 1);
  EXPECT_EQ(count("standings="), 1);
  EXPECT_EQ(state::envelope().race_id, "");
  // laps is already empty by now, so a second reset could go unseen in the changes; the trace
  // point would vanish with it.
  mark(scanner_);
  scanner_.tick(at(4));
  scanner_.tick(at(5));
  EXPECT_EQ(scanner_.feed().trace.size(), 1u) << "one reset only";
  EXPECT_EQ(count("laps="), 1);

  wanted_ = true;  // busy again, then idle: the next reset
  scanner_.tick(at(6));
  EXPECT_TRUE(scanner_.feed().active);
  wanted_ = false;
  scanner_.tick(at(7));
  EXPECT_EQ(count("laps="), 2);
}

TEST_F(RaceScannerTickTest, EveryTwentyFifthIdleTickPrunesTheRecord) {
  int tick = 0;
  // One short of the prune. The idle count carries on across the busy ticks below, so 24 + 1 idle
  // ticks reach 25 although they are not in a row.
  for (int i = 0; i < 24; ++i) scanner_.tick(at(++tick));
  EXPECT_EQ(live_calls_, 0);
  wanted_ = true;  // busy ticks scan, but do not count as idle
  scanner_.tick(at(++tick));
  scanner_.tick(at(++tick));
  // One call for each busy tick; the idle tick that follows makes the third.
  EXPECT_EQ(live_calls_, 2);
  wanted_ = false;
  scanner_.tick(at(++tick));  // the 25th idle tick
  EXPECT_EQ(live_calls_, 3);
  // The count starts over after a prune: 24 more idle ticks do nothing and the next one prunes
  // again.
  for (int i = 0; i < 24; ++i) scanner_.tick(at(++tick));
  EXPECT_EQ(live_calls_, 3);
  scanner_.tick(at(++tick));
  EXPECT_EQ(live_calls_, 4);
}

TEST_F(RaceScannerTickTest, ATickHandsTheSampleAndTheStoreKeysToTheFeed) {
  state::set("racer", "6");
  state::set("_roster", "31:6");
  state::set("_awards", R"([{"name":"fans"}])");
  state::set("_award_stats", R"(6:{"fans":1})");
  scene_.laps(5);
  scene_.lobby({{31, u"Me", 0, {0, 0, 0}}});
  scene_.award(31, 1, 10);
  const u32 r = scene_.racer(6);
  scene_.put_float(r + race_scene::racer::kDist, 50);
  wanted_ = true;
  scanner_.tick(at(1));
  EXPECT_EQ(count("laps=5"), 1);
  EXPECT_EQ(count("position=1"), 1);
  ASSERT_EQ(scanner_.feed().players.size(), 1u);
  EXPECT_EQ(scanner_.feed().players[0].name, "Me");
  // The race starts after the award data went in, and empties it; the next tick brings the statistics again,
  // but not the unchanged award texts.
  EXPECT_TRUE(scanner_.feed().merged_stats.empty());
  EXPECT_EQ(scanner_.feed().awards, "");
  scanner_.tick(at(2));
  EXPECT_EQ(scanner_.feed().merged_stats.count(6), 1u);
  EXPECT_EQ(scanner_.feed().awards, "");
  // Changing this one key brings both award texts to the feed on the next tick, although
  // _award_stats is the same as before.
  state::set("_awards", R"([{"name":"fans","racer":6}])");
  scanner_.tick(at(3));
  EXPECT_EQ(scanner_.feed().awards, R"([{"name":"fans","racer":6}])");
  EXPECT_EQ(scanner_.feed().award_stats_text, R"(6:{"fans":1})");
  const std::string roster = drv::last("roster");
  // No car name is known for car 0, and the line has no car entry between the name and the mods.
  EXPECT_NE(roster.find(R"({"racer":6,"join_ref":31,"name":"Me","mods":[],"local":true)"), std::string::npos) << roster;
}

TEST_F(RaceScannerTickTest, TheLocalCarAndFloatsThatAreNotFiniteInTheLines) {
  const u32 r = race_of_one();
  state::set("_car", "Rig");
  // With no lobby in this scene, the local racer's car and mods come from these two keys; the mod
  // names appear in lower case in the roster line.
  state::set("_mods", "Decoy_Drop,Nitro");
  scene_.put_float(r + race_scene::racer::kSpeed, kNaN);
  scene_.put_float(r + race_scene::racer::kDist, kNaN);
  scene_.put_float(r + race_scene::racer::kLapTime, kInf);
  const u32 other = scene_.racer(1);
  scene_.put_byte(other + race_scene::racer::kPosition, 2);
  // Saturates to 2147483647 in the standings, while the NaN speed of racer 0 becomes 0.
  scene_.put_float(other + race_scene::racer::kSpeed, 1e30f);
  wanted_ = true;
  scanner_.tick(at(1));
  scanner_.tick(at(2));
  const std::string standings = drv::last("standings");
  EXPECT_NE(standings.find(R"({"racer":0,"position":1,"lap":1,"finished":false,"mph":0,)"), std::string::npos)
      << standings;
  EXPECT_NE(standings.find(R"("dist":0.000)"), std::string::npos) << standings;
  EXPECT_NE(standings.find(R"("mph":2147483647)"), std::string::npos) << standings;
  const std::string roster = drv::last("roster");
  EXPECT_NE(roster.find(R"({"racer":0,"car":"Rig","mods":["decoy_drop","nitro"],"local":true,"ai":false})"),
            std::string::npos)
      << roster;
  const std::vector<std::string>& lines = drv::recorded().lines;
  // Every recorded line is parsed as a whole, so a fault outside the fragments searched for above
  // fails the test as well.
  const std::vector<std::string> verdicts = python_json_verdicts(lines);
  for (size_t i = 0; i < lines.size(); ++i) EXPECT_EQ(verdicts[i], "ok") << lines[i];
}

}  // namespace
