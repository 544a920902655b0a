/*
 * Builds the tables of inputs and exact expected JSON for the race totals, standings, award stats
 * and rosters. A totals case is a list of deferred operations, which run() applies in order to a
 * fresh Totals, collecting their return values before it asks for the JSON. The other tables pair
 * a callable with its text: standings go through a Scene, rosters through a Feed and the published
 * state value. Standings read the process-wide race::totals(), so that object has to be reset
 * before a case counts or prints anything. The texts are compared as written, so member order and
 * number format are part of what they fix.
 */
#include "tests/host/game/race_cases.h"

#include <cmath>
#include <initializer_list>
#include <limits>
#include <string_view>
#include <utility>

#include "host/game/game_state.h"

namespace race_cases {
namespace {

namespace race = qelt::host::race;
namespace state = qelt::host::state;
using race::Racer;
using race::Timing;
using race::TracePoint;
using Op = std::function<int(race::Totals&)>;

// Stands for a value that isn't there: award stats leave its name out, while a lap time of NaN
// comes out as 0.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// The json of a racer never counted.
const std::string kNone =
    R"({"uses":{},"collections":{},"hits_dealt":{},"hits_taken":{},"hits_shielded":{},"damage_dealt":{},)"
    R"("damage_taken":{},"wrecks_dealt":0,"wrecks_suffered":0,"self_hits":0,"decoys_dropped":0,)"
    R"("decoy_hits_dealt":0,"decoy_hits_taken":0})";

// kNone with the members given replaced.
std::string totals_text(std::initializer_list<std::pair<std::string_view, std::string_view>> members) {
  // Starting from the full empty text keeps every member in its fixed place, so a case names only
  // what differs. Each name must be a member of kNone, since the result of the search is used
  // unchecked, and may be given only once.
  std::string s = kNone;
  for (const auto& [name, value] : members) {
    // The opening quote belongs to the key: without it, hits_dealt could also match the end of
    // decoy_hits_dealt.
    const std::string key = "\"" + std::string(name) + "\":";
    const size_t at = s.find(key) + key.size();
    // An untouched value is either {} with two characters or 0 with one, and its first character
    // tells which length to replace.
    s.replace(at, s[at] == '{' ? 2 : 1, value);
  }
  return s;
}

// Gives 1 when the use is the first sign of that kind, so that a collection is inferred and
// counted with it, otherwise 0. The kind is remembered modulo 32: after use(0, 33) a use(0, 1)
// gives 0, and after use(0, -1) so does use(0, 31).
Op use(int racer, int kind) {
  return [=](race::Totals& t) { return int(t.use(racer, kind)); };
}
// Gives 1 when the collection is counted and 0 when it only confirms one inferred from an earlier
// use. After use(0, 2), two collections give 0 and 1, and the total is 2.
Op collect(int racer, int kind) {
  return [=](race::Totals& t) { return t.collect(racer, kind); };
}
// The result is the running number of dropped decoys. A removal with uses of that kind pending
// clears them all and gives 0; one without any counts as a decoy. Two uses and three removals of
// kind 3 thus give 0, 1, 2.
Op removed(int racer, int kind) {
  return [=](race::Totals& t) { return t.removed(racer, kind); };
}
// An attacker of 255 means that there is none: the victim's side is still counted, but no racer
// 255 comes into being. The operation gives 0 so that each step of a case has one result.
Op hit(int attacker, int victim, int kind, bool shielded = false, bool wrecked = false) {
  return [=](race::Totals& t) {
    t.hit({attacker, victim, kind, shielded, wrecked, 1});
    return 0;
  };
}
// Counts for both sides, except that attacker 255 counts for the victim only.
Op decoy(int attacker, int victim) {
  return [=](race::Totals& t) {
    t.decoy_hit(attacker, victim);
    return 0;
  };
}
// Only a change from not wrecked to wrecked counts. The polls true, true, true, false, true give
// two wrecks, and a wrecking hit followed by a poll of true is still one.
Op poll(int racer, bool wrecked) {
  return [=](race::Totals& t) {
    t.poll_wreck(racer, wrecked);
    return 0;
  };
}
// As an operation, a reset can stand anywhere in a case; later steps then start from empty totals.
Op reset() {
  return [](race::Totals& t) {
    t.reset();
    return 0;
  };
}

// Sets what the standings need at least; a case changes the other fields on the returned copy.
Racer racer(int id, int position, int lap, float dist) {
  Racer r;
  r.id = id;
  r.position = position;
  r.lap = lap;
  r.dist = dist;
  return r;
}

// The flag is set together with the list, because a list without the flag isn't printed.
Racer with_powerups(Racer r, std::vector<int> kinds) {
  r.has_powerups = true;
  r.powerups = std::move(kinds);
  return r;
}

// Lap 4 is one past the three laps of a Scene, which is how a finished racer looks; the JSON still
// shows lap 3. With a finish_ms of -1 the time is taken from laps_time instead.
Timing finish(int finish_ms) {
  Timing t;
  t.lap = 4;
  t.finish_ms = finish_ms;
  return t;
}

// Standings with three laps and empty totals unless the scene counts some.
struct Scene {
  // The trace holds pairs of distance and time in seconds, and the clock is the present time on
  // the same scale. Racer 0 is the local one unless a case sets me, which is why its entry usually
  // isn't spectatable.
  Scene(std::vector<Racer> racers, std::vector<TracePoint> points = {}, double at = 0)
      : placed(std::move(racers)), trace(std::move(points)), clock(at) {}
  std::vector<Racer> placed;
  std::vector<TracePoint> trace;
  double clock;
  // Keyed by racer id, not by position. A racer without an entry gets no time members in the JSON.
  std::map<int, Timing> timing;
  int me = 0;
  std::set<int> left;
  // Works on the scene's own members, so a case can change the trace and clock and call it again
  // on the same scene.
  std::string json() { return race::standings_json(placed, left, 3, me, timing, trace, clock); }
};

// Clears what earlier cases counted in the shared totals. A case that counts something itself must
// call json() directly, since this reset would wipe its counts.
std::string standings(Scene scene) {
  race::totals().reset();
  return scene.json();
}

std::string roster(std::vector<race::Player> players, const std::vector<int>& ids, int me, const std::string& car,
                   const std::string& mods) {
  // The state outlives a case. With the old texts cleared, a publish that writes nothing shows up
  // as an empty roster and not as the previous case's text.
  state::set("race_result", "");
  state::set("roster", "");
  race::Feed feed;
  feed.players = std::move(players);
  std::vector<Racer> racers;
  // All racers get the same position, lap and distance, so the order in the roster can come only
  // from the ids.
  for (const int id : ids) racers.push_back(racer(id, 1, 1, 0));
  feed.publish_roster(racers, me, car, mods);
  return state::get("roster");
}

// Takes the vector by value so that a case can pass a plain braced list; a value's place in the
// list decides its name.
std::string stats(std::vector<float> values) { return race::stats_json(values); }

}  // namespace

// Each case gives its name, the operations, the result expected from each of them, the racer whose
// totals are printed and the expected JSON. The results must match the operations one for one, so
// steps without a result of their own are listed as 0.
const std::vector<TotalsCase>& totals_cases() {
  // Built on the first call and kept, so the returned reference stays valid. Hits are checked from
  // both sides: a shielded hit by racer 1 on racer 0 counts as dealt and as taken with 0 damage,
  // and hits_shielded is the victim's alone. Other hits do 50 for a bolt and 100 for a shunt or
  // barge. A self hit adds to neither hits_dealt nor hits_taken.
  static const std::vector<TotalsCase> cases = {
      {"never counted", {}, {}, 7, kNone},
      {"uses per kind",
       {use(0, 1), use(0, 1), use(0, 0)},
       {1, 0, 1},
       0,
       totals_text({{"uses", R"({"nitro":1,"shock":2})"}, {"collections", R"({"nitro":1,"shock":1})"}})},
      {"an inferred collection is matched once",
       {use(0, 2), collect(0, 2), collect(0, 2)},
       {1, 0, 1},
       0,
       totals_text({{"uses", R"({"shunt":1})"}, {"collections", R"({"shunt":2})"}})},
      {"a collection before the use infers nothing",
       {collect(0, 5), use(0, 5)},
       {1, 0},
       0,
       totals_text({{"uses", R"({"mine":1})"}, {"collections", R"({"mine":1})"}})},
      {"removed consumes every pending use at once",
       {use(0, 3), use(0, 3), removed(0, 3), removed(0, 3), removed(0, 3)},
       {1, 0, 0, 1, 2},
       0,
       totals_text({{"uses", R"({"bolt":2})"}, {"collections", R"({"bolt":1})"}, {"decoys_dropped", "2"}})},
      {"pending uses are kept per kind",
       {use(0, 3), removed(0, 4), removed(0, 3)},
       {1, 1, 0},
       0,
       totals_text({{"uses", R"({"bolt":1})"}, {"collections", R"({"bolt":1})"}, {"decoys_dropped", "1"}})},
      {"a shielded hit: the victim",
       {hit(1, 0, 1, true)},
       {0},
       0,
       totals_text({{"hits_taken", R"({"shock":1})"},
                    {"hits_shielded", R"({"shock":1})"},
                    {"damage_taken", R"({"shock":0})"}})},
      {"a shielded hit: the attacker",
       {hit(1, 0, 1, true)},
       {0},
       1,
       totals_text({{"hits_dealt", R"({"shock":1})"}, {"damage_dealt", R"({"shock":0})"}})},
      {"damage by kind",
       {hit(1, 0, 3), hit(1, 0, 4), hit(1, 0, 3)},
       {0, 0, 0},
       0,
       totals_text({{"hits_taken", R"({"bolt":2,"barge":1})"}, {"damage_taken", R"({"bolt":100,"barge":100})"}})},
      {"a wrecking hit without an attacker: the victim",
       {hit(255, 0, 4, false, true)},
       {0},
       0,
       totals_text({{"hits_taken", R"({"barge":1})"}, {"damage_taken", R"({"barge":100})"}, {"wrecks_suffered", "1"}})},
      {"a hit without an attacker counts no racer 255", {hit(255, 0, 4, false, true)}, {0}, 255, kNone},
      {"a shielded wrecking self hit",
       {hit(2, 2, 5, true, true)},
       {0},
       2,
       totals_text({{"hits_shielded", R"({"mine":1})"}, {"wrecks_suffered", "1"}, {"self_hits", "1"}})},
      {"wrecking hits on a wrecked car: the attacker",
       {hit(1, 0, 2, false, true), hit(1, 0, 2, false, true)},
       {0, 0},
       1,
       totals_text({{"hits_dealt", R"({"shunt":2})"}, {"damage_dealt", R"({"shunt":200})"}, {"wrecks_dealt", "1"}})},
      {"a wreck counts once per wrecked period",
       {hit(1, 0, 2, false, true), poll(0, true), poll(0, false), hit(1, 0, 2, false, true)},
       {0, 0, 0, 0},
       0,
       totals_text({{"hits_taken", R"({"shunt":2})"}, {"damage_taken", R"({"shunt":200})"}, {"wrecks_suffered", "2"}})},
      {"polled wrecks",
       {poll(3, true), poll(3, true), poll(3, true), poll(3, false), poll(3, true)},
       {0, 0, 0, 0, 0},
       3,
       totals_text({{"wrecks_suffered", "2"}})},
      {"decoy hits: the victim", {decoy(1, 0), decoy(255, 0)}, {0, 0}, 0, totals_text({{"decoy_hits_taken", "2"}})},
      {"decoy hits: the attacker", {decoy(1, 0), decoy(255, 0)}, {0, 0}, 1, totals_text({{"decoy_hits_dealt", "1"}})},
      {"unknown kinds, one member each",
       {use(0, -1), use(0, 8), use(0, 8)},
       {1, 1, 0},
       0,
       totals_text({{"uses", R"({"unknown":1,"unknown":2})"}, {"collections", R"({"unknown":1,"unknown":1})"}})},
      {"seen takes the kind modulo 32",
       {use(0, 33), use(0, 1), use(0, -1), use(0, 31)},
       {1, 0, 1, 0},
       0,
       totals_text({{"uses", R"({"unknown":1,"shock":1,"unknown":1,"unknown":1})"},
                    {"collections", R"({"unknown":1,"unknown":1})"}})},
      {"reset", {use(0, 1), hit(1, 0, 1), reset()}, {1, 0, 0}, 0, kNone},
  };
  return cases;
}

// Uses a Totals of its own, so cases depend neither on each other nor on race::totals(). results
// may be null when only the JSON is wanted; otherwise the values are appended to what it already
// holds.
std::string run(const TotalsCase& c, std::vector<int>* results) {
  race::Totals totals;
  for (const Op& op : c.ops) {
    const int result = op(totals);
    if (results) results->push_back(result);
  }
  return totals.json(c.racer);
}

// The lambdas are stored uncalled, so each scene is built, and the shared totals reset, when its
// case runs.
const std::vector<Golden>& standings_goldens() {
  const std::string E = kNone;
  static const std::vector<Golden> cases = {
      {"one racer: no gap",
       [] {
         // The leader has nobody to be behind, so gap_ms and int_ms are absent, not 0.
         Racer r = racer(0, 1, 2, 100.5f);
         r.mph = 120;
         return standings(Scene({r}));
       },
       R"([{"racer":0,"position":1,"lap":2,"finished":false,"mph":120,"dist":100.500,"totals":)" + E +
           R"(,"spectatable":false}])"},
      {"gaps interpolated in the trace",
       [] {
         // The gap is the clock minus the time at which the trace passed the racer's distance.
         // Distance 50 lies halfway between the points, at 5 s, so the gap is 12 - 5 = 7 s;
         // distance 25 gives 2.5 s and 9500 ms. The interval is the difference from the racer
         // ahead, 9500 - 7000 = 2500.
         return standings(
             Scene({racer(0, 1, 2, 150), racer(1, 2, 2, 50), racer(2, 3, 2, 25)}, {{0, 0}, {100, 10}}, 12));
       },
       R"([{"racer":0,"position":1,"lap":2,"finished":false,"mph":0,"dist":150.000,"totals":)" + E +
           R"(,"spectatable":false},{"racer":1,"position":2,"lap":2,"finished":false,"mph":0,"dist":50.000,)"
           R"("gap_ms":7000,"int_ms":7000,"totals":)" +
           E +
           R"(,"spectatable":true},{"racer":2,"position":3,"lap":2,"finished":false,"mph":0,"dist":25.000,)"
           R"("gap_ms":9500,"int_ms":2500,"totals":)" +
           E + R"(,"spectatable":true}])"},
      {"gaps at the ends of the trace",
       [] {
         // Past the last point, at 110, the gap is 0. The points themselves count: 100 gives 12 -
         // 10 = 2 s and 10 gives 12 - 1 = 11 s. Distance 5 lies before the first point, where no
         // time is known, so both gap and interval are left out.
         return standings(Scene(
             {racer(0, 1, 2, 120), racer(1, 2, 2, 110), racer(2, 3, 2, 100), racer(3, 4, 2, 10), racer(4, 5, 2, 5)},
             {{10, 1}, {100, 10}}, 12));
       },
       R"([{"racer":0,"position":1,"lap":2,"finished":false,"mph":0,"dist":120.000,"totals":)" + E +
           R"(,"spectatable":false},{"racer":1,"position":2,"lap":2,"finished":false,"mph":0,"dist":110.000,)"
           R"("gap_ms":0,"int_ms":0,"totals":)" +
           E +
           R"(,"spectatable":true},{"racer":2,"position":3,"lap":2,"finished":false,"mph":0,"dist":100.000,)"
           R"("gap_ms":2000,"int_ms":2000,"totals":)" +
           E +
           R"(,"spectatable":true},{"racer":3,"position":4,"lap":2,"finished":false,"mph":0,"dist":10.000,)"
           R"("gap_ms":11000,"int_ms":9000,"totals":)" +
           E +
           R"(,"spectatable":true},{"racer":4,"position":5,"lap":2,"finished":false,"mph":0,"dist":5.000,)"
           R"("totals":)" +
           E + R"(,"spectatable":true}])"},
      {"an empty trace: no gap, and no interval behind it",
       [] {
         Scene s({racer(0, 1, 2, 300), racer(1, 2, 2, 200), racer(2, 3, 4, 150)}, {}, 30);
         s.timing[2] = finish(61000);
         // A gap that is already fixed needs no trace and is printed as it stands. The interval is
         // still missing, because the racer ahead has no gap to subtract.
         s.timing[2].final_gap_ms = 3000;
         return standings(s);
       },
       R"([{"racer":0,"position":1,"lap":2,"finished":false,"mph":0,"dist":300.000,"totals":)" + E +
           R"(,"spectatable":false},{"racer":1,"position":2,"lap":2,"finished":false,"mph":0,"dist":200.000,)"
           R"("totals":)" +
           E +
           R"(,"spectatable":true},{"racer":2,"position":3,"lap":3,"finished":true,"mph":0,"race_ms":61000,)"
           R"("time_ms":61000,"dist":150.000,"gap_ms":3000,"totals":)" +
           E + R"(,"spectatable":true}])"},
      {"a finished racer's gap stays frozen while the trace moves on",
       [] {
         race::totals().reset();
         Scene s({racer(0, 1, 4, 300), racer(1, 2, 4, 100)}, {{0, 0}, {100, 10}}, 20);
         s.timing[0] = finish(50000);
         s.timing[1] = finish(60000);
         // The first call at clock 20 fixes the gap: the trace passed distance 100 at 10 s, so it
         // is 10000 ms. Its text isn't needed.
         s.json();
         s.trace.push_back({200, 30});
         // Worked out afresh, the gap would now be 40 - 10 = 30 s; the expected text still has
         // 10000.
         s.clock = 40;
         return s.json();
       },
       R"([{"racer":0,"position":1,"lap":3,"finished":true,"mph":0,"race_ms":50000,"time_ms":50000,)"
       R"("dist":300.000,"totals":)" +
           E +
           R"(,"spectatable":false},{"racer":1,"position":2,"lap":3,"finished":true,"mph":0,"race_ms":60000,)"
           R"("time_ms":60000,"dist":100.000,"gap_ms":10000,"int_ms":10000,"totals":)" +
           E + R"(,"spectatable":true}])"},
      {"finish times never decrease down the standings",
       [] {
         Scene s({racer(0, 1, 4, 300), racer(1, 2, 4, 290), racer(2, 3, 4, 280)});
         s.timing[0] = finish(60000);
         s.timing[0].last_ms = 20100;
         s.timing[0].best_ms = 19950;
         // Earlier than the racer placed ahead, so 58000 is raised to 60000 in both race_ms and
         // time_ms.
         s.timing[1] = finish(58000);
         s.timing[2] = finish(-1);
         // Without a finish time, the sum of the laps is used: 65.4321 s become 65432 ms. That is
         // already later than 60000 and stays as it is.
         s.timing[2].laps_time = 65.4321f;
         return standings(s);
       },
       R"([{"racer":0,"position":1,"lap":3,"finished":true,"mph":0,"race_ms":60000,"time_ms":60000,)"
       R"("last_ms":20100,"best_ms":19950,"dist":300.000,"totals":)" +
           E +
           R"(,"spectatable":false},{"racer":1,"position":2,"lap":3,"finished":true,"mph":0,"race_ms":60000,)"
           R"("time_ms":60000,"dist":290.000,"totals":)" +
           E +
           R"(,"spectatable":true},{"racer":2,"position":3,"lap":3,"finished":true,"mph":0,"race_ms":65432,)"
           R"("time_ms":65432,"dist":280.000,"totals":)" +
           E + R"(,"spectatable":true}])"},
      {"lap times of a running racer",
       [] {
         Scene s({racer(0, 1, 2, 100)});
         s.timing[0].lap = 2;
         // A running racer's race time is the finished laps plus the current one, 61.5 + 12.25 =
         // 73.75 s, hence race_ms 73750. There is no time_ms before the finish.
         s.timing[0].lap_time = 12.25f;
         s.timing[0].laps_time = 61.5f;
         s.timing[0].last_ms = 61500;
         s.timing[0].best_ms = 60250;
         return standings(s);
       },
       R"([{"racer":0,"position":1,"lap":2,"finished":false,"mph":0,"lap_ms":12250,"race_ms":73750,)"
       R"("last_ms":61500,"best_ms":60250,"dist":100.000,"totals":)" +
           E + R"(,"spectatable":false}])"},
      {"times out of the int range saturate, NaN gives 0",
       [] {
         Scene s({racer(0, 1, 2, 10), racer(1, 2, 2, 9), racer(2, 3, 2, 8), racer(3, 4, 4, 7)});
         // In milliseconds this is far beyond an int, so the largest int is expected; the negative
         // value below gives the smallest.
         s.timing[0].laps_time = 1e30f;
         s.timing[1].laps_time = -1e30f;
         // The NaN spoils the sum as well, so both lap_ms and race_ms are 0.
         s.timing[2].lap_time = kNaN;
         s.timing[3] = finish(-1);
         s.timing[3].laps_time = 1e30f;
         return standings(s);
       },
       R"([{"racer":0,"position":1,"lap":2,"finished":false,"mph":0,"lap_ms":0,"race_ms":2147483647,)"
       R"("dist":10.000,"totals":)" +
           E +
           R"(,"spectatable":false},{"racer":1,"position":2,"lap":2,"finished":false,"mph":0,"lap_ms":0,)"
           R"("race_ms":-2147483648,"dist":9.000,"totals":)" +
           E +
           R"(,"spectatable":true},{"racer":2,"position":3,"lap":2,"finished":false,"mph":0,"lap_ms":0,)"
           R"("race_ms":0,"dist":8.000,"totals":)" +
           E +
           R"(,"spectatable":true},{"racer":3,"position":4,"lap":3,"finished":true,"mph":0,)"
           R"("race_ms":2147483647,"time_ms":2147483647,"dist":7.000,"totals":)" +
           E + R"(,"spectatable":true}])"},
      {"powerups, award stats, a left racer and the local one",
       [] {
         // The list is always printed with three places: two kinds are filled up with null, and
         // the four of racer 1 are cut after the third. Kind 9 has no name and reads unknown.
         Racer r0 = with_powerups(racer(0, 1, 2, 100), {1, 5});
         r0.award_stats = {1.5f, kNaN, 2};
         Racer r3 = racer(3, 4, 2, 70);
         // has_powerups stays false here, so this list must not show up in the JSON.
         r3.powerups = {1};
         Scene s({r0, with_powerups(racer(1, 2, 2, 90), {0, 2, 3, 4}), with_powerups(racer(2, 3, 2, 80), {9}), r3});
         // With racer 2 as the local one, racer 0 becomes spectatable. Racer 1 isn't, because it
         // has left.
         s.me = 2;
         s.left = {1};
         return standings(s);
       },
       R"([{"racer":0,"position":1,"lap":2,"finished":false,"mph":0,"powerups":["shock","mine",null],)"
       R"("award_stats":{"race_time":1.5,"slowest_lap":2},"dist":100.000,"totals":)" +
           E +
           R"(,"spectatable":true},{"racer":1,"position":2,"lap":2,"finished":false,"mph":0,)"
           R"("powerups":["nitro","shunt","bolt"],"dist":90.000,"totals":)" +
           E +
           R"(,"left":true,"spectatable":false},{"racer":2,"position":3,"lap":2,"finished":false,"mph":0,)"
           R"("powerups":["unknown",null,null],"dist":80.000,"totals":)" +
           E +
           R"(,"spectatable":false},{"racer":3,"position":4,"lap":2,"finished":false,"mph":0,"dist":70.000,)"
           R"("totals":)" +
           E + R"(,"spectatable":true}])"},
      {"each entry carries its racer's totals",
       [] {
         // The counts go into the shared totals before the JSON is made, so this case resets them
         // itself and calls json(). The one hit appears twice: as taken by racer 0 and as dealt by
         // racer 1.
         race::totals().reset();
         race::totals().use(0, 1);
         race::totals().hit({1, 0, 2, false, false, 7});
         Scene s({racer(0, 1, 2, 100), racer(1, 2, 2, 100)});
         return s.json();
       },
       R"([{"racer":0,"position":1,"lap":2,"finished":false,"mph":0,"dist":100.000,"totals":)" +
           totals_text({{"uses", R"({"shock":1})"},
                        {"collections", R"({"shock":1})"},
                        {"hits_taken", R"({"shunt":1})"},
                        {"damage_taken", R"({"shunt":100})"}}) +
           R"(,"spectatable":false},{"racer":1,"position":2,"lap":2,"finished":false,"mph":0,"dist":100.000,)"
           R"("totals":)" +
           totals_text({{"hits_dealt", R"({"shunt":1})"}, {"damage_dealt", R"({"shunt":100})"}}) +
           R"(,"spectatable":true}])"},
      {"trace distances are subtracted in single precision",
       [] {
         // As floats, 16777218 - 1 rounds to 16777216 and 33554432 - 1 to 33554432, so the racer
         // is exactly halfway, at 50000 s, and the gap is 110000 s. In double precision the gap
         // would come out more than 4 ms shorter, and the text would differ.
         return standings(
             Scene({racer(0, 1, 2, 4e7f), racer(1, 2, 2, 16777218.0f)}, {{1, 0}, {33554432.0f, 100000}}, 160000));
       },
       R"([{"racer":0,"position":1,"lap":2,"finished":false,"mph":0,"dist":40000000.000,"totals":)" + E +
           R"(,"spectatable":false},{"racer":1,"position":2,"lap":2,"finished":false,"mph":0,)"
           R"("dist":16777218.000,"gap_ms":110000000,"int_ms":110000000,"totals":)" +
           E + R"(,"spectatable":true}])"},
      {"no racers", [] { return standings(Scene({})); }, "[]"},
      {"a spectator entry",
       [] {
         // This case doesn't go through standings(), so it resets the shared totals itself. The
         // hit has no attacker, and only racer 4 gets a count.
         race::totals().reset();
         race::totals().decoy_hit(255, 4);
         return race::spectator_json(4, 3);
       },
       R"({"racer":4,"position":3,"lap":0,"finished":false,"spectating":true,"totals":)" +
           totals_text({{"decoy_hits_taken", "1"}}) + R"(,"spectatable":false})"},
  };
  return cases;
}

const std::vector<Golden>& stats_goldens() {
  // A lambda called on the spot fills the table, because the expected text of the last case is put
  // together by a loop.
  static const std::vector<Golden> cases = [] {
    std::vector<Golden> c = {
        {"a NaN leaves its name out",
         [] {
           // The NaN keeps its place: fastest_lap is missing, and the 2 still belongs to the third
           // name.
           return stats({1.5f, kNaN, 2});
         },
         R"({"race_time":1.5,"slowest_lap":2})"},
        {"out of range and infinite values are left out",
         [] {
           // A magnitude of 1e9 is still printed, with either sign, while 1e10 and the infinities
           // are dropped with their names.
           return stats({1e10f, std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity(), 5,
                         -1e9f, 1e9f});
         },
         R"({"fans":5,"health_remaining":-1000000000,"logic_position_combined":1000000000})"},
        {"three decimals, trimmed",
         [] {
           // Values are rounded to three decimals and trailing zeros are removed, along with a
           // bare point: 0.0005 becomes 0.001, 123.4567 becomes 123.457 and 100.000 becomes 100.
           return stats({12.5f, 3, 100, 0.0005f, 123.4567f, 0.25f});
         },
         R"({"race_time":12.5,"fastest_lap":3,"slowest_lap":100,"fans":0.001,"health_remaining":123.457,)"
         R"("logic_position_combined":0.25})"},
        {"small negatives keep their sign",
         [] {
           // -0.0001 rounds to -0.000, and trimming leaves -0. The sign isn't dropped, so a true
           // negative zero gives the same text.
           return stats({-0.0001f, -0.0f, -2.5f});
         },
         R"({"race_time":-0,"fastest_lap":-0,"slowest_lap":-2.5})"},
        {"no values", [] { return stats({}); }, "{}"},
        {"only 48 values count",
         [] {
           // Index 47 is the last one with a name. The 9 behind it has none and must be ignored.
           std::vector<float> v(49, kNaN);
           v[47] = 7;
           v[48] = 9;
           return stats(v);
         },
         R"({"players_hit_with_bolt":7})"},
    };
    // Every name in order, from the list as clients read it.
    const std::string names =
        "race_time,fastest_lap,slowest_lap,fans,health_remaining,logic_position_combined,distance_travelled,"
        "laps_completed,on_track_points,elimination_points,powerup_hits,hits_by_powerups,kill_streak,death_streak,"
        "accuracy,longest_chain,powerups_evaded,top_speed,car2car_aggressive_hits,car2car_victim_hits,"
        "environmental_crashes,pickups_collected,longest_drift,times_in_water,times_off_edge,damage_dealt,"
        "longest_time_without_being_wrecked,total_cars_wrecked,times_hit,mines_fragmented_with_mastermine,"
        "time_invisible_with_silent_running,powerups_absorbed_with_safety_net,players_scrambled,"
        "players_hit_with_decoys,cars_battering_rammed,times_protected_by_stable_frame,players_hit_with_iron_fist,"
        "powerups_dropped,longest_time_not_damaged,time_in_first_place,longest_jump,players_hit_with_barge,"
        "nitro_overtakes,blocked_powerups,powerups_shielded,players_hit_with_mine,players_hit_with_shunt,"
        "players_hit_with_bolt";
    std::string all = "{";
    size_t at = 0;
    for (int i = 0; i < 48; ++i) {
      // No comma follows the last name, so find gives npos; taking the smaller of that and the
      // length ends the name at the end of the text.
      const size_t end = std::min(names.find(',', at), names.size());
      // Each name is paired with its own index, so a swapped, missing or extra name changes the
      // text.
      all += (i ? ",\"" : "\"") + names.substr(at, end - at) + "\":" + std::to_string(i);
      at = end + 1;
    }
    c.push_back({"every name",
                 [] {
                   std::vector<float> v;
                   for (int i = 0; i < 48; ++i) v.push_back(float(i));
                   return stats(v);
                 },
                 all + "}"});
    return c;
  }();
  return cases;
}

// The players come first in the expected text, then the racers without a player by ascending
// index. Car and mod texts of the local racer come from the arguments only when no player holds
// its index.
const std::vector<Golden>& roster_goldens() {
  using race::Player;
  static const std::vector<Golden> cases = {
      {"a player without a racer index hides the others' ai",
       [] {
         // Ann has no racer index and might be racer 3, so that entry carries no ai member at all.
         // Racer 1 is local and therefore surely not ai. Mod names are put in lower case, and the
         // empty one between the commas is dropped.
         return roster({Player{7, -1, "Ann", "Zed", {"Decoy_Drop", "Iron_Fist"}}}, {3, 1}, 1, "Bolt GT",
                       "Decoy_Drop,,Nitro_Boost");
       },
       R"([{"join_ref":7,"name":"Ann","car":"Zed","mods":["decoy_drop","iron_fist"],"local":false,"ai":false},)"
       R"({"racer":1,"car":"Bolt GT","mods":["decoy_drop","nitro_boost"],"local":true,"ai":false},)"
       R"({"racer":3,"mods":[],"local":false}])"},
      {"slotted players: racers without a player are ai",
       [] {
         // Every player has an index here, so racer 2 must be ai. Racer 0 is local but belongs to
         // a player whose car is empty, and the X passed for the local car isn't used.
         return roster({Player{5, 0, "Bea", "", {}}}, {2, 0}, 0, "X", "");
       },
       R"([{"racer":0,"join_ref":5,"name":"Bea","mods":[],"local":true,"ai":false},)"
       R"({"racer":2,"mods":[],"local":false,"ai":true}])"},
      {"game texts are quoted",
       [] {
         // The player is listed although there are no racers. Quote and backslash get a backslash,
         // control characters the four-digit form, and the UTF-8 bytes pass unchanged. Those bytes
         // stand in an ordinary literal in the expected text, since a raw one wouldn't turn \x
         // into a byte.
         return roster({Player{9, 4, "Q\"x\\y\n", "Car \xC3\xA9", {"Mod\tA"}}}, {}, 0, "", "");
       },
       R"([{"racer":4,"join_ref":9,"name":"Q\"x\\y\u000a","car":"Car )"
       "\xC3\xA9"
       R"(","mods":["mod\u0009a"],)"
       R"("local":false,"ai":false}])"},
      {"racers only, in index order; empty mod names are left out",
       [] {
         // The ids are given out of order to show the sorting. With no players, everyone but the
         // local racer 3 is ai; its empty car leaves the member out.
         return roster({}, {5, 1, 3}, 3, "", ",Decoy_Drop,,Shield_Boost,");
       },
       R"([{"racer":1,"mods":[],"local":false,"ai":true},)"
       R"({"racer":3,"mods":["decoy_drop","shield_boost"],"local":true,"ai":false},)"
       R"({"racer":5,"mods":[],"local":false,"ai":true}])"},
  };
  return cases;
}

}  // namespace race_cases
