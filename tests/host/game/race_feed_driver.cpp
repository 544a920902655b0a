// The race feed scenarios: scripted ticks, and the results with their award data.
#include "tests/host/game/race_feed_driver.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>

#include "host/game/game_state.h"

namespace race = qelt::host::race;
namespace state = qelt::host::state;
using race::Racer;

namespace race_feed_driver {

// The subscriptions are made once, in the initializer of a function-local static. The recorder is
// allocated with new and not freed, so the pointer that both callbacks captured stays valid until
// the process ends.
Recorded& recorded() {
  static Recorded* rec = [] {
    auto* r = new Recorded;
    // A change is kept twice: as plain "key=value" for the scenarios' comparisons, and as JSON in
    // lines. fresh_store clears changes and events but leaves lines, so lines gathers the output
    // of a whole run of scenarios.
    state::subscribe([r](const std::string& key, const std::string& value) {
      r->changes.push_back(key + "=" + value);
      r->lines.push_back(state::change_json(key, value));
    });
    state::subscribe_events([r](const std::string& line) {
      r->events.push_back(line);
      r->lines.push_back(line);
    });
    return r;
  }();
  return *rec;
}

// recorded() comes first so that the subscribers exist before anything is announced. Emptying the
// keys can itself be recorded, so the two lists are cleared last; cleared earlier, they could hold
// entries such as "lap=" in front of the ones a scenario expects.
void fresh_store() {
  Recorded& rec = recorded();
  race::cancel_start();
  for (const char* key : {"roster", "race_result", "lap", "laps", "position", "race", "standings", "_spectatable"})
    state::set(key, "");
  // cancel_start leaves the envelope alone when no start is pending, so it is emptied here in
  // either case.
  state::set_race("", -1);
  // The totals are reached through a free function, not through a Feed, so a new Driver does not
  // start them afresh.
  race::totals().reset();
  rec.changes.clear();
  rec.events.clear();
}

void Driver::tick(double seconds, std::vector<Racer> racers) {
  // The members are read at each tick, so a scenario changes the input by setting lap_count or
  // mods between ticks. Seconds become whole nanoseconds by rounding; a plain cast would lose one
  // when the product falls just below a whole number.
  feed.update(std::move(racers), me, lap_count, car, mods, std::llround(seconds * 1e9));
}

Racer racer(int id, int position, int lap, float lap_time, float dist) {
  Racer r;
  r.id = id;
  r.position = position;
  r.lap = lap;
  r.lap_time = lap_time;
  r.dist = dist;
  return r;
}

// A racer of -1 stands for a player without a racer index.
race::Player player(int join_ref, int racer, std::string name, std::vector<std::string> mods) {
  race::Player p;
  p.join_ref = join_ref;
  p.racer = racer;
  p.name = std::move(name);
  p.mods = std::move(mods);
  return p;
}

std::vector<std::string> short_changes() {
  std::vector<std::string> out;
  for (const std::string& c : recorded().changes)
    if (!c.starts_with("roster=") && !c.starts_with("standings=")) out.push_back(c);
  return out;
}

// Searches from the newest change back. The "=" in the prefix keeps "lap" from matching "laps=3".
// A key that was emptied gives "", so a test can tell a cleared key from an untouched one.
std::string last(const std::string& key) {
  const auto& changes = recorded().changes;
  for (auto c = changes.rbegin(); c != changes.rend(); ++c)
    if (c->starts_with(key + "=")) return c->substr(key.size() + 1);
  return "<none>";
}

namespace {

// Stops after the comma, where the standings follow. It is 31 characters long, the count that
// result_without_award_data cuts from the result.
constexpr std::string_view kCompletedFinal = R"({"final":true,"completed":true,)";

// The comma after the id keeps racer 1 from matching racer 12. The offset serves two checks: npos
// means the racer has no entry, and of two racers the one with the smaller offset is listed first.
size_t entry_at(const std::string& standings, int id) {
  return standings.find(R"({"racer":)" + std::to_string(id) + ",");
}

// --- lifecycle ---

void sort_and_unplaced() {
  Driver d;
  d.me = 5;
  // Racers 5 and 2 share position 3 and arrive with 5 first, so finding 2 ahead of 5 shows the
  // sort by index. Position 0 makes racer 7 unplaced, and "race=2" leaves it out too.
  d.tick(1, {racer(5, 3, 1, 1), racer(2, 3, 1, 1), racer(7, 0, 1, 1)});
  EXPECT_EQ(short_changes(), (std::vector<std::string>{"lap=1", "laps=3", "position=3", "race=2"}));
  const std::string standings = last("standings");
  ASSERT_NE(entry_at(standings, 2), std::string::npos);
  EXPECT_LT(entry_at(standings, 2), entry_at(standings, 5));
  EXPECT_EQ(entry_at(standings, 7), std::string::npos);
  // This key is not among the recorded changes, so it is read from the store. It names racer 2
  // alone, neither the local racer 5 nor the unplaced racer 7.
  EXPECT_EQ(state::get("_spectatable"), "2");
  d.tick(2, {racer(5, 3, 1, 2), racer(2, 3, 1, 2), racer(7, 0, 2, 0.5f)});
  EXPECT_EQ(d.feed.timing.at(7).lap, 2) << "an unplaced racer's lap timing runs";
  EXPECT_EQ(entry_at(last("standings"), 7), std::string::npos);
}

void spectator_clock_stands_still() {
  Driver d;
  Racer me = racer(0, 0, 0);
  me.spectating = true;
  d.tick(1, {me, racer(1, 1, 1, 1, 10)});
  d.tick(2, {me, racer(1, 1, 1, 2, 20)});
  d.tick(3, {me, racer(1, 1, 1, 2, 20)});  // no lap timer moved: the clock stands still
  d.tick(4, {me, racer(1, 1, 1, 3, 30)});
  // From the first tick to the fourth 3 s pass, but the second between ticks 2 and 3 does not
  // count, which leaves 2000 ms.
  EXPECT_EQ(state::envelope().race_ms, 2000);
  // Lap 4 in a race of 3 laps is the finish. The lap timer fell from 3 to 0.5, which still counts
  // as a movement, so the clock gains another second and reaches 3000.
  d.tick(5, {me, racer(1, 1, 4, 0.5f, 40)});
  EXPECT_EQ(d.feed.timing.at(1).finish_ms, 3000);
  EXPECT_EQ(state::envelope().race_ms, 3000);
  EXPECT_EQ(last("lap"), "<none>");
  EXPECT_EQ(last("position"), "<none>");
  const std::string result = last("race_result");
  EXPECT_TRUE(result.starts_with(kCompletedFinal)) << result;
  EXPECT_NE(result.find(R"("time_ms":3000)"), std::string::npos) << result;
  // The spectator came in with position 0 but stands in the result at 2, behind the one placed
  // racer. That it has not finished does not keep the result from being final.
  EXPECT_NE(result.find(R"({"racer":0,"position":2,"lap":0,"finished":false,"spectating":true,"totals":)"),
            std::string::npos)
      << result;
  EXPECT_TRUE(d.feed.final_sent);
}

void leader_trace_restarts() {
  Driver d;
  d.tick(1, {racer(0, 1, 1, 1, 10)});
  d.tick(2, {racer(0, 1, 1, 2, 9.75f)});  // a fall of 0.25 leaves the trace
  ASSERT_EQ(d.feed.trace.size(), 1u);
  EXPECT_EQ(d.feed.trace[0].dist, 10);
  // The fall is measured from the kept point at 10, so it is 0.3. Measured from the sample before,
  // 9.75, it would be 0.05 and restart nothing.
  d.tick(3, {racer(0, 1, 1, 3, 9.7f)});  // a fall of more restarts it
  // The size is 1 with or without a restart, so the next two checks are the ones that show it. The
  // clock value is the seconds since the first tick: 3 - 1 = 2.
  ASSERT_EQ(d.feed.trace.size(), 1u);
  EXPECT_EQ(d.feed.trace[0].dist, 9.7f);
  EXPECT_EQ(d.feed.trace[0].clock, 2);
  d.tick(4, {racer(0, 1, 1, 4, 11)});
  EXPECT_EQ(d.feed.trace.size(), 2u);
}

void start_race_twice() {
  race::start_race();
  const std::string first = state::envelope().race_id;
  race::start_race();
  const state::Envelope pending = state::envelope();
  // A second start before any tick replaces the pending id instead of keeping the first one.
  EXPECT_NE(pending.race_id, first);
  EXPECT_EQ(pending.race_ms, 0);
  Driver d;
  d.tick(1, {racer(0, 1, 1, 1)});
  EXPECT_EQ(d.feed.race_id, pending.race_id);
  EXPECT_EQ(state::envelope().race_id, pending.race_id);
  // The first tick takes over the pending id, and the lap timer of 1 s already gives a race time
  // of 1000.
  EXPECT_EQ(state::envelope().race_ms, 1000);

  // A start announced during the race ends it with its result and starts the next one with the new id.
  race::start_race();
  // start_race writes its id to the envelope without waiting for a tick, so the id can be read
  // here and compared after the change of races.
  const std::string next = state::envelope().race_id;
  recorded().changes.clear();
  d.tick(2, {racer(0, 1, 1, 2)});
  // One tick does both steps in this order: the old race's result, then the emptied keys from
  // "lap=" on. The result is itself emptied later in that tick, so last() gives "" although
  // changes[0] holds the text.
  const std::vector<std::string> changes = short_changes();
  ASSERT_GE(changes.size(), 2u);
  EXPECT_TRUE(changes[0].starts_with(R"(race_result={"final":true,"completed":false,)")) << changes[0];
  EXPECT_EQ(changes[1], "lap=");
  EXPECT_EQ(last("race_result"), "");
  EXPECT_EQ(d.feed.race_id, next);
  EXPECT_EQ(state::envelope().race_id, next);
}

void cancel_start_rules() {
  // This id comes from set_race and not from start_race, so nothing is pending.
  state::set_race("kept", 7);
  race::cancel_start();
  EXPECT_EQ(state::envelope().race_id, "kept") << "nothing pending: the envelope stays";
  EXPECT_EQ(state::envelope().race_ms, 7);
  race::start_race();
  race::cancel_start();
  EXPECT_EQ(state::envelope().race_id, "");
  EXPECT_EQ(state::envelope().race_ms, -1);
  race::start_race();
  Driver d;
  d.tick(1, {});  // an empty racer list drops a pending start
  EXPECT_EQ(state::envelope().race_id, "");
  // With the pending start dropped, the race gets another id at its first tick, and the envelope
  // carries the same one.
  d.tick(2, {racer(0, 1, 1, 1)});
  EXPECT_FALSE(d.feed.race_id.empty());
  EXPECT_EQ(state::envelope().race_id, d.feed.race_id);
}

// The lap timers equal t, so they move with the ticks. left1 and left2 flag racers 1 and 2 as
// gone; a lap of 4 in lap0 or lap1 puts racer 0 or 1 past the finish of a 3-lap race.
std::vector<Racer> three(double t, bool left1, bool left2, int lap0 = 1, int lap1 = 1) {
  std::vector<Racer> r = {racer(0, 1, lap0, float(t)), racer(1, 2, lap1, float(t)), racer(2, 3, 1, float(t))};
  r[1].left = left1;
  r[2].left = left2;
  return r;
}

void left_racers() {
  Driver d;
  // Both absences begin at 10. Racer 1 is back before 2 s are over; racer 2 is still gone at 12,
  // and exactly 2 s is enough to be listed.
  d.tick(10, three(10, true, true));
  d.tick(11.5, three(11.5, false, true));  // racer 1 back after 1.5 s
  d.tick(12, three(12, false, true));      // racer 2 gone for 2 s
  EXPECT_EQ(d.feed.left_ids, (std::set<int>{2}));
  // Racer 2 no longer counts: "race" gives 2 of the three racers, and racer 1 alone remains to be
  // watched.
  EXPECT_EQ(last("race"), "2");
  EXPECT_EQ(state::get("_spectatable"), "1");
  EXPECT_NE(last("standings").find(R"("left":true,"spectatable":false})"), std::string::npos);
  // Racer 2 is not flagged from here on yet stays in left_ids, so coming back does not undo being
  // listed. Racer 1 is seen gone at 20 and at 21.9 but is back at 22, so its absence does not
  // reach 2 s.
  d.tick(20, three(20, true, false));
  d.tick(21.9, three(21.9, true, false));  // racer 1 gone for 1.9 s, then back
  d.tick(22, three(22, false, false));
  EXPECT_EQ(d.feed.left_ids, (std::set<int>{2}));
}

void nobody_left_when_the_others_are_done() {
  Driver d;
  d.tick(10, three(10, false, true));
  // Racer 2 has been gone for 1 s here, too short to be listed. At 13 it has been gone for 3 s and
  // is still not listed, because the two others have finished.
  d.tick(11, three(11, false, true, 4, 4));  // the local racer and racer 1 finished
  d.tick(13, three(13, false, true, 4, 4));
  EXPECT_TRUE(d.feed.left_ids.empty());

  // The first feed's race is still in the store's keys and the envelope, so the second half starts
  // from an emptied store.
  fresh_store();
  Driver local;
  auto gone_me = [](double t) {
    std::vector<Racer> r = three(t, false, false);
    r[0].left = true;
    return r;
  };
  local.tick(10, gone_me(10));
  local.tick(13, gone_me(13));
  EXPECT_TRUE(local.feed.left_ids.empty()) << "the local racer is never listed as left";
}

void lap_count_changes() {
  Driver d;
  d.tick(1, {racer(0, 1, 1, 1)});
  d.lap_count = 5;
  d.tick(2, {racer(0, 1, 1, 2)});
  EXPECT_EQ(d.feed.laps, 3);
  // The tick with a lap count of 5 adds no second "laps" entry: a running race keeps the count it
  // began with.
  EXPECT_EQ(short_changes(), (std::vector<std::string>{"lap=1", "laps=3", "position=1", "race=1"}));
  recorded().changes.clear();
  d.lap_count = 0;
  d.tick(3, {racer(0, 1, 1, 3)});
  // This takes the whole list and not short_changes, because the emptied standings belong to the
  // order checked below. The roster is not among the six changes.
  const std::vector<std::string> changes = recorded().changes;
  ASSERT_EQ(changes.size(), 6u);
  EXPECT_TRUE(changes[0].starts_with(R"(race_result={"final":true,"completed":false,)"));
  EXPECT_EQ(std::vector<std::string>(changes.begin() + 1, changes.end()),
            (std::vector<std::string>{"lap=", "laps=", "position=", "race=", "standings="}));
  EXPECT_FALSE(d.feed.active);
  EXPECT_EQ(state::envelope().race_id, "");
}

void stale_player_lists() {
  for (const bool unslotted : {true, false}) {
    SCOPED_TRACE(unslotted ? "an unslotted list first" : "an empty list");
    fresh_store();
    Driver d;
    d.feed.set_players({player(1, 0, "Ann")});
    d.tick(1, {racer(0, 1, 1, 1)});
    // Ending the race through the lap count is what marks the player list as stale.
    d.lap_count = 0;
    d.tick(2, {racer(0, 1, 1, 2)});
    ASSERT_TRUE(d.feed.players_stale);
    d.feed.set_players({player(2, 0, "Bo")});
    ASSERT_EQ(d.feed.players.size(), 1u);
    EXPECT_EQ(d.feed.players[0].name, "Ann") << "a stale list is kept";
    if (unslotted) {
      // Racer -1 makes this list unslotted. Ann is still the first entry after it, but the next
      // list with an index is taken, although the same list was ignored a moment before.
      d.feed.set_players({player(3, -1, "Cy")});
      EXPECT_EQ(d.feed.players[0].name, "Ann");
      d.feed.set_players({player(2, 0, "Bo")});
      ASSERT_EQ(d.feed.players.size(), 1u);
      EXPECT_EQ(d.feed.players[0].name, "Bo");
    } else {
      // An empty list needs no second one: it empties the players and ends the stale state at
      // once.
      d.feed.set_players({});
      EXPECT_TRUE(d.feed.players.empty());
    }
    EXPECT_FALSE(d.feed.players_stale);
  }
}

void players_merge_during_a_race() {
  Driver d;
  d.feed.set_players({player(1, 0, "Ann"), player(2, 1, "Bo")});
  d.tick(1, {racer(0, 1, 1, 1), racer(1, 2, 1, 1)});
  // Entries are matched by join reference, the first argument. Reference 1 takes the new name but
  // keeps racer 0; reference 2 has no name, so its index 5 is ignored as well; reference 4 is new
  // and is appended.
  d.feed.set_players({player(1, -1, "Ann2"), player(2, 5, ""), player(4, 2, "Dee")});
  ASSERT_EQ(d.feed.players.size(), 3u);
  EXPECT_EQ(d.feed.players[0].name, "Ann2");
  EXPECT_EQ(d.feed.players[0].racer, 0) << "a missing racer index is kept";
  EXPECT_EQ(d.feed.players[1].name, "Bo");
  EXPECT_EQ(d.feed.players[1].racer, 1) << "an entry without a name changes nothing";
  EXPECT_EQ(d.feed.players[2].name, "Dee");
}

// --- lap timing and powerup events ---

struct Sample {
  double t;
  int lap;
  float lap_time;
  float best_lap = 0;
};

struct LapCase {
  const char* what;
  std::vector<Sample> samples;
  // Both results are -1 when no lap was recorded.
  int last_ms;
  int best_ms;
};

void lap_timing() {
  // A measured lap is the timer's last reading plus the scanner time since then, minus the new
  // reading: 61.2 + 0.2 - 0.3 = 61.1 s in the first case and 61.6 + 2.0 - 0.2 = 63.4 s in the
  // second. The fifth case gives 69.5 + 1 - 0.5 = 70 s while the best stays at 58.25 s; the sixth
  // gives 3.5 s, which is under the limit.
  const std::vector<LapCase> cases = {
      {"the counter moves within 2 s of the timer's drop: the lap measured at the drop",
       {{10, 1, 61.0f}, {10.2, 1, 61.2f}, {10.4, 1, 0.3f}, {11.4, 2, 1.3f}},
       61100,
       61100},
      {"the counter moves 2.2 s after the drop: the lap measured at the counter change",
       {{10, 1, 61.0f}, {10.2, 1, 61.2f}, {10.4, 1, 0.3f}, {10.6, 1, 61.6f}, {12.6, 2, 0.2f}},
       63400,
       63400},
      {"a game best of 4.9 is ignored", {{10, 1, 60.0f}, {11, 2, 0.5f, 4.9f}}, 60500, 60500},
      {"a new game best is the lap", {{10, 1, 60.0f}, {11, 2, 0.5f, 58.25f}}, 58250, 58250},
      {"an unchanged game best is the least lap and stays the best",
       {{10, 1, 60.0f}, {11, 2, 0.5f, 58.25f}, {80, 2, 69.5f, 58.25f}, {81, 3, 0.5f, 58.25f}},
       70000,
       58250},
      {"a lap under 5 s without a game best is not recorded", {{10, 1, 3.0f}, {11, 2, 0.5f}}, -1, -1},
      {"a lap counter that went backwards is skipped", {{10, 1, 60.0f}, {11, 2, 0.5f}, {12, 1, 2.0f}}, 60500, 60500},
  };
  for (const LapCase& c : cases) {
    SCOPED_TRACE(c.what);
    fresh_store();
    Driver d;
    // With 5 laps the cases stay clear of the finish, as the highest lap in them is 3.
    d.lap_count = 5;
    for (const Sample& s : c.samples) {
      Racer r = racer(0, 1, s.lap, s.lap_time);
      r.best_lap = s.best_lap;
      d.tick(s.t, {r});
    }
    EXPECT_EQ(d.feed.timing.at(0).last_ms, c.last_ms);
    EXPECT_EQ(d.feed.timing.at(0).best_ms, c.best_ms);
  }
}

struct PowerupCase {
  const char* what;
  std::vector<race::Player> players;
  std::string mods;
  long long serial;  // of the expected "decoy_drop"; -1: none
};

void powerup_events() {
  // The serial is 1 plus the join reference shifted left by 24 bits: 3 gives 50331649, and 200
  // gives 3355443201, which a signed 32-bit int cannot hold, hence long long. With no player at
  // racer 0 the serial is plain 1. In the third case the local mods text has the right name, but
  // it is not consulted while racer 0 has a player.
  const std::vector<PowerupCase> cases = {
      {"the player's Decoy_Drop mod", {player(3, 0, "Ann", {"Nitro", "Decoy_Drop"})}, "", 1 + (3LL << 24)},
      {"a join reference past 127 gives an unsigned serial", {player(200, 0, "Ann", {"Decoy_Drop"})}, "",
       1 + (200LL << 24)},
      {"a mod name must match exactly", {player(3, 0, "Ann", {"decoy_drop"})}, "Decoy_Drop", -1},
      {"without a player, the local mods text", {player(3, 7, "Other")}, "Nitro,Decoy_Drop", 1},
      {"without the mod, no decoy drop", {}, "Nitro", -1},
  };
  for (const PowerupCase& c : cases) {
    SCOPED_TRACE(c.what);
    fresh_store();
    Driver d;
    d.mods = c.mods;
    d.feed.set_players(c.players);
    Racer r = racer(0, 1, 1, 1);
    r.has_powerups = true;
    r.powerups = {9, 1};  // kinds beyond 7 are ignored
    d.tick(1, {r});
    // The first tick showed the powerup held and this one shows it gone, which is what makes a
    // drop out of a collected powerup.
    r.powerups = {};
    r.lap_time = 2;
    d.tick(2, {r});
    // A race gets its id at the first tick, so this text can be built only after the ticks.
    const std::string env = R"("race_id":")" + d.feed.race_id + '"';
    std::vector<std::string> expected = {R"("event":"collect","data":{"racer":0,"powerup":"shock"}})"};
    if (c.serial >= 0)
      expected.push_back(R"("event":"decoy_drop","data":{"racer":0,"powerup":"shock","serial":)" +
                         std::to_string(c.serial) + "}}");
    const std::vector<std::string>& events = recorded().events;
    ASSERT_EQ(events.size(), expected.size());
    for (size_t i = 0; i < events.size(); ++i) {
      // The front of a line holds the envelope, so the end is compared exactly and the race id is
      // searched for.
      EXPECT_TRUE(events[i].ends_with(expected[i])) << events[i];
      EXPECT_NE(events[i].find(env), std::string::npos) << events[i];
    }
  }
}

// --- results through ticks ---

void local_finish_then_all_done() {
  Driver d;
  d.tick(1, {racer(0, 1, 1, 1), racer(1, 2, 1, 1)});
  // Racer 0 is past the third lap while racer 1 is still on it, so the local result goes out as
  // completed but not final.
  d.tick(2, {racer(0, 1, 4, 0.1f), racer(1, 2, 3, 2)});
  EXPECT_TRUE(last("race_result").starts_with(R"({"final":false,"completed":true,)"));
  EXPECT_EQ(state::envelope().race_ms, d.feed.timing.at(0).finish_ms);
  EXPECT_EQ(state::envelope().race_ms, 1000);
  d.tick(3, {racer(0, 1, 4, 1.1f), racer(1, 2, 4, 0.1f)});
  EXPECT_TRUE(last("race_result").starts_with(kCompletedFinal));
  recorded().changes.clear();
  d.tick(4, {racer(0, 1, 1, 0.2f), racer(1, 2, 1, 0.2f)});  // the lap dropped after the final result
  // front() would be invalid on an empty list, but googletest evaluates the streamed message only
  // after a failure, and then the list has an entry.
  EXPECT_TRUE(recorded().changes.empty()) << recorded().changes.front();
  EXPECT_TRUE(d.feed.active);
}

void all_done_at_the_local_finish() {
  Driver d;
  d.tick(1, {racer(0, 1, 1, 1)});
  // With no other racer on the track, the local finish is everybody's finish and the result is
  // final at once.
  d.tick(2, {racer(0, 1, 4, 0.1f)});
  EXPECT_TRUE(last("race_result").starts_with(kCompletedFinal));
  EXPECT_TRUE(d.feed.final_sent);
}

void ended_without_racing() {
  Driver d;
  // The lap timer stays at 0 in both ticks. In lap_count_changes the timer has moved, and the same
  // end of race publishes a result.
  d.tick(1, {racer(0, 1, 1, 0)});
  d.lap_count = 0;
  d.tick(2, {racer(0, 1, 1, 0)});
  EXPECT_FALSE(d.feed.active);
  EXPECT_EQ(last("race_result"), "<none>") << "race_ms 0: nothing was raced";
}

void reset_after_the_local_finish() {
  Driver d;
  d.tick(1, {racer(0, 1, 1, 1), racer(1, 2, 1, 1)});
  d.tick(2, {racer(0, 1, 4, 0.1f), racer(1, 2, 3, 2)});
  recorded().changes.clear();
  // Racer 1 is still racing, yet the result that reset publishes is completed as well as final:
  // completed follows the local racer's finish. The second reset below finds nothing left to
  // announce.
  d.feed.reset();
  EXPECT_TRUE(last("race_result").starts_with(kCompletedFinal));
  EXPECT_EQ(last("standings"), "");
  EXPECT_TRUE(d.feed.trace.empty());
  recorded().changes.clear();
  d.feed.reset();
  EXPECT_TRUE(recorded().changes.empty());
}

// --- results and awards on a given standings text ---

constexpr const char* kStandings =
    R"([{"racer":1,"position":1,"totals":{"uses":{}},"spectatable":true},)"
    R"({"racer":12,"position":2,"award_stats":{"fans":1},"totals":{"uses":{}},"spectatable":true},)"
    R"({"racer":3,"position":3,"lap":0,"finished":false,"spectating":true,"totals":{"uses":{}},"spectatable":false}])";

// Sets the standings text directly, without a tick, so that the result functions can be checked on
// known entries: racers 1 and 12 share a leading digit, 12 already has award_stats, and 3 has more
// fields in front of its totals.
race::Feed standing_feed() {
  race::Feed f;
  f.standings = kStandings;
  return f;
}

void result_without_award_data() {
  race::Feed f = standing_feed();
  // The first argument is final, the second completed. Without awards the text closes right after
  // the standings, with no "awards" key.
  f.publish_result(true, true);
  EXPECT_EQ(last("race_result"), std::string(kCompletedFinal) + R"("standings":)" + kStandings + "}");
  EXPECT_EQ(last("race_result").substr(0, 31), kCompletedFinal);
  f.publish_result(false, false);
  EXPECT_TRUE(last("race_result").starts_with(R"({"final":false,"completed":false,"standings":[)"));
}

void merge_stats_rules() {
  race::Feed f = standing_feed();
  // Nothing is published, but the values are kept: the same merge after the result counts as equal
  // and stays silent.
  f.merge_stats({{1, {1.5f}}});
  EXPECT_EQ(last("race_result"), "<none>") << "no result present: nothing published";
  f.publish_result(false, true);
  recorded().changes.clear();
  f.merge_stats({{1, {1.5f}}});
  EXPECT_TRUE(recorded().changes.empty()) << "equal values";
  // The values go by place: the first is race_time, the second fastest_lap. Racer 40 has no entry
  // in the standings, so its values do not show.
  f.merge_stats({{1, {2.5f}}, {12, {0, 4}}, {40, {1}}});
  const std::string result = last("race_result");
  EXPECT_TRUE(result.starts_with(R"({"final":false,"completed":true,)")) << "the last flags";
  EXPECT_NE(result.find(R"({"racer":1,"position":1,"award_stats":{"race_time":2.5},"totals":)"), std::string::npos)
      << result;
  EXPECT_NE(result.find(R"({"racer":12,"position":2,"award_stats":{"race_time":0,"fastest_lap":4},"totals":)"),
            std::string::npos)
      << "the entry's own award_stats are replaced: " << result;
  EXPECT_EQ(result.find(R"("fans")"), std::string::npos) << result;

  // A NaN never equals the merged one: the second merge republishes too.
  const float nan = std::numeric_limits<float>::quiet_NaN();
  f.merge_stats({{1, {nan}}});
  // The text is swapped between the two merges so that the new standings in the result show that
  // the second one published. The NaN itself is left out, which makes award_stats an empty object.
  f.standings = R"([{"racer":1,"position":1,"totals":{}}])";
  f.merge_stats({{1, {nan}}});
  EXPECT_EQ(last("race_result"),
            R"({"final":false,"completed":true,"standings":[{"racer":1,"position":1,"award_stats":{},"totals":{}}]})");
}

void set_awards_rules() {
  race::Feed f = standing_feed();
  f.publish_result(true, true);
  recorded().changes.clear();
  // The awards are empty, but the statistics text is stored all the same.
  f.set_awards("", "1:{\"fans\":5}");
  EXPECT_TRUE(recorded().changes.empty()) << "empty awards republish nothing";
  EXPECT_EQ(f.award_stats_text, "1:{\"fans\":5}");
  // The second text holds "index:object" parts separated by "|". Racer 12 keeps its own fans of 1
  // and not the 9, racer 3 gets its object just before "totals", racer 9 has no entry, and the
  // part without a colon and the empty one at the end are skipped.
  f.set_awards(R"({"best":[1]})", R"(1:{"fans":5}|12:{"fans":9}|3:{"fans":7}|9:{"fans":1}|nocolon|)");
  EXPECT_EQ(last("race_result"), std::string(kCompletedFinal) + R"("standings":)" +
                                     R"([{"racer":1,"position":1,"award_stats":{"fans":5},"totals":{"uses":{}},)"
                                     R"("spectatable":true},)"
                                     R"({"racer":12,"position":2,"award_stats":{"fans":1},"totals":{"uses":{}},)"
                                     R"("spectatable":true},)"
                                     R"({"racer":3,"position":3,"lap":0,"finished":false,"spectating":true,)"
                                     R"("award_stats":{"fans":7},"totals":{"uses":{}},"spectatable":false}])"
                                     R"(,"awards":{"best":[1]}})");
  // Merged statistics come first; the text's entry for that racer then adds nothing.
  f.merge_stats({{1, {3}}});
  const std::string result = last("race_result");
  EXPECT_NE(result.find(R"({"racer":1,"position":1,"award_stats":{"race_time":3},"totals":)"), std::string::npos)
      << result;
  EXPECT_EQ(result.find(R"("fans":5)"), std::string::npos) << result;
}

void unknown_entries_change_nothing() {
  race::Feed f = standing_feed();
  f.merge_stats({{7, {1}}});
  // None of these parts fits an entry: there is no racer 2, and the index must not match the end
  // of 12. The awards still go out, after unchanged standings.
  f.set_awards(R"({"a":1})", R"(2:{"fans":1}|x|:{"fans":2})");
  f.publish_result(true, true);
  EXPECT_EQ(last("race_result"),
            std::string(kCompletedFinal) + R"("standings":)" + kStandings + R"(,"awards":{"a":1}})");
}

}  // namespace

// The scenarios share one store and one recorder and do not empty them at their start, so a caller
// runs fresh_store before each of them.
const std::vector<Scenario>& lifecycle_scenarios() {
  static const std::vector<Scenario> list = {
      {"two racers at one position sort by index; an unplaced racer is left out", sort_and_unplaced},
      {"a spectator's clock stands still with the lap timers", spectator_clock_stands_still},
      {"the leader trace restarts after a fall of more than 0.25", leader_trace_restarts},
      {"start_race twice, then during the race", start_race_twice},
      {"cancel_start", cancel_start_rules},
      {"racers gone for 2 s are listed as left", left_racers},
      {"nobody is listed as left when the others are done, the local racer never",
       nobody_left_when_the_others_are_done},
      {"a lap count change keeps laps; below 1 ends the race", lap_count_changes},
      {"a stale player list is ignored", stale_player_lists},
      {"player lists merge during a race", players_merge_during_a_race},
  };
  return list;
}

// Both scenarios loop over a table and empty the store again for each of its cases.
const std::vector<Scenario>& timing_scenarios() {
  static const std::vector<Scenario> list = {
      {"lap timing", lap_timing},
      {"powerup events", powerup_events},
  };
  return list;
}

// The first four reach their result through ticks; the others work on the text from standing_feed.
const std::vector<Scenario>& result_scenarios() {
  static const std::vector<Scenario> list = {
      {"the local finish, then all done", local_finish_then_all_done},
      {"all done at the local finish", all_done_at_the_local_finish},
      {"a race ended without race time has no result", ended_without_racing},
      {"reset after the local finish", reset_after_the_local_finish},
      {"a result without award data", result_without_award_data},
      {"merge_stats", merge_stats_rules},
      {"set_awards", set_awards_rules},
      {"unknown indexes and entries without a colon", unknown_entries_change_nothing},
  };
  return list;
}

}  // namespace race_feed_driver
