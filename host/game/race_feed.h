// The race feed: the samples of the racers it is handed, the powerup totals of the current race, and the JSON
// texts it publishes in the game-state store ("standings", "roster", the race keys, "race_result" and the award
// statistics), with the race id and race time of the store's envelope. Every member,
// its order and its number format are read as they stand by the feed's clients, the race records and the
// uploader. Float-to-int conversions saturate at the int range and give 0 for NaN: the inputs come from live
// game memory.
#pragma once
#include <array>
#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "host/game/hit_hook.h"

namespace qelt::host::race {

// One sample of one racer.
struct Racer {
  int id = 0;          // racer index
  int position = 0;    // 1 = first; below 1 = not placed
  int lap = 0;         // below 1: not racing yet; above the lap count: finished
  float lap_time = 0;  // seconds on the current lap
  int mph = 0;
  float best_lap = 0;         // the game's best lap in seconds; counts from 5 on
  float dist = 0;             // distance covered in the race
  bool has_powerups = false;  // powerups is known
  std::vector<int> powerups;  // kinds held, in slot order
  bool wrecked = false;
  std::vector<float> award_stats;  // in kStatNames order
  bool spectating = false;
  bool left = false;    // the game reports the racer as gone
  bool racing = false;  // takes the racer off the spectators
};

// One player of the lobby.
struct Player {
  int join_ref = 0;
  int racer = -1;  // racer index; -1 while the player has none
  std::string name;
  std::string car;
  std::vector<std::string> mods;
};

// The feed's lap timing of one racer.
struct Timing {
  int lap = 0;                // at the last sample
  float lap_time = 0;         // lap timer at the last sample
  float laps_time = 0;        // sum of the recorded laps, seconds
  float pending_lap = -1.0f;  // a lap measured when the lap timer dropped
  double seen_at = 0;         // tick time of the last sample
  double pending_at = 0;      // tick time at which pending_lap was measured
  float game_best = -1.0f;    // last best lap taken from the game
  int last_ms = -1;
  int best_ms = -1;
  int final_gap_ms = -1;  // gap to the leader, frozen at the finish
  int finish_ms = -1;     // race time at the finish
};

// A point of the leader trace: the leading distance and the race clock at which it was reached.
struct TracePoint {
  float dist = 0;
  double clock = 0;
};

// The race feed; the race scanner owns the one instance.
struct Feed {
  bool active = false;          // a race is in progress
  bool finished = false;        // the local player has finished this race
  bool final_sent = false;      // a final result of this race has been published
  bool players_stale = false;   // players still belongs to the race that ended
  bool unslotted_seen = false;  // since that race ended, a player list without racer indexes came in
  int race_lap = 0;             // lap of the local player (spectating: the highest lap) at the last tick
  int laps = 0;                 // lap count of the race
  int race_ms = 0;              // as put into the envelope
  std::set<int> spectators;
  std::set<int> left_ids;
  std::map<int, double> left_since;  // tick time at which a racer was first reported as gone
  std::string race_id;
  std::map<int, Timing> timing;
  std::vector<TracePoint> trace;
  double clock = 0;  // race clock, seconds
  double last_tick = 0;
  double start_clock = 0;  // clock when the race started
  float timer_sum = 0;     // sum of the placed racers' lap timers at the previous tick
  std::string standings;
  std::string awards;
  std::string award_stats_text;
  std::map<int, std::vector<float>> merged_stats;
  bool last_final = false;
  bool last_completed = false;
  std::map<int, std::vector<int>> held;  // powerup kinds each racer held at the previous tick
  std::vector<Player> players;

  // Builds the roster of players and racers and stores it under "roster"; me is the local racer index, car
  // and mods (names separated by commas) are the local player's. An empty roster clears the key unless a race
  // result is present.
  void publish_roster(const std::vector<Racer>& racers, int me, const std::string& car, const std::string& mods);

  // The lobby's player list. While a race runs, entries merge by join_ref; a list that arrives while the
  // ended race's list is stale is ignored until an empty list or one without racer indexes has come.
  void set_players(std::vector<Player> list);
  // One scanner tick: me is the local racer index, lap_count the race's lap count, car and mods (names
  // separated by commas) the local player's, now the scanner's monotonic time in nanoseconds. Starts and ends
  // races, times the laps, emits "collect" and "decoy_drop", writes the race keys and publishes the results.
  void update(std::vector<Racer> racers, int me, int lap_count, std::string car, std::string mods,
              std::int64_t now);
  // Clears the race keys and the envelope (unless a start is pending) and the totals; standings, award data,
  // timing and race_id stay for a late republish of the result.
  void end_race();
  // The consumers went away: ends a running race, publishing the local finish when no final result went out.
  void reset();

  // Sets "race_result" from standings, the merged and the per-racer award statistics, and awards.
  void publish_result(bool final, bool completed);
  // Takes the award statistics per racer index; a change republishes a present result with the last flags.
  void merge_stats(const std::map<int, std::vector<float>>& stats);
  // Takes the awards JSON and the award statistics text ("index:json" entries separated by "|"); awards
  // republish a present result with the last flags.
  void set_awards(const std::string& awards_json, const std::string& award_stats);

 private:
  // Emits "collect" for kinds new in r's slots and "decoy_drop" for kinds gone from them (Decoy_Drop mod only).
  void powerup_events(const Racer& r, int me, const std::string& mods);
  // Lists placed racers reported as gone for 2 s in left_ids while somebody else still races.
  void note_left(const std::vector<Racer>& placed, int me, double t);
};

// Announces a race before the feed sees it: a new race id, pending until the feed starts the race with it,
// goes into the envelope with race ms 0. A second call replaces the pending id.
void start_race();
// Drops a pending race id and clears the envelope; nothing when no id is pending.
void cancel_start();
// A new version-7 race id with unix_ms as its time, random bits from a generator of the calling thread.
std::string uuid7(std::int64_t unix_ms);

// The powerup counts of every racer during the current race. Every operation takes the one lock; the ones
// that name a racer create its counts, except json.
class Totals {
 public:
  struct R {
    std::map<int, int> uses;
    std::map<int, int> collections;  // seen or inferred
    std::map<int, int> hits_dealt;
    std::map<int, int> hits_taken;
    std::map<int, int> hits_shielded;  // self hits included
    std::map<int, int> damage_dealt;
    std::map<int, int> damage_taken;
    std::map<int, int> unconfirmed;   // collections inferred from uses, not yet seen; entries go at 0
    std::map<int, int> uses_pending;  // uses since a powerup of the kind last left the slots
    int decoys_dropped = 0;
    int decoy_hits_dealt = 0;
    int decoy_hits_taken = 0;
    int wrecks_dealt = 0;
    int wrecks_suffered = 0;
    int self_hits = 0;
    std::uint32_t seen = 0;  // bit k & 31: seen with kind k
    bool wrecked_now = false;
  };

  void reset();
  // Counts a use; true when it infers the collection of a kind the racer was never seen with.
  bool use(int racer, int kind);
  void hit(const hit::Hit& h);
  void decoy_hit(int attacker, int victim);
  // Counts a collection seen in the slots: 1 when new, 0 when it matches an inferred one.
  int collect(int racer, int kind);
  // A powerup of kind left the slots: 0 when uses explain it (they are all consumed), else the racer's new
  // decoys_dropped.
  int removed(int racer, int kind);
  // The wreck state sampled now; a wreck counts once per wrecked period.
  void poll_wreck(int racer, bool wrecked);
  // {"uses":{..},...,"decoy_hits_taken":N}: the seven shown maps and six counters.
  std::string json(int racer);

 private:
  std::mutex mu_;
  std::map<int, R> racers_;
};

// The process-wide totals, built on first use.
Totals& totals();

// The value of the entry "id:value" of list (entries separated by commas); empty when no entry has the id.
std::string lookup_name(const std::string& list, long id);

// The award statistics, by index.
inline constexpr std::array<std::string_view, 48> kStatNames = {
    "race_time", "fastest_lap", "slowest_lap", "fans", "health_remaining", "logic_position_combined",
    "distance_travelled", "laps_completed", "on_track_points", "elimination_points", "powerup_hits",
    "hits_by_powerups", "kill_streak", "death_streak", "accuracy", "longest_chain", "powerups_evaded",
    "top_speed", "car2car_aggressive_hits", "car2car_victim_hits", "environmental_crashes", "pickups_collected",
    "longest_drift", "times_in_water", "times_off_edge", "damage_dealt", "longest_time_without_being_wrecked",
    "total_cars_wrecked", "times_hit", "mines_fragmented_with_mastermine", "time_invisible_with_silent_running",
    "powerups_absorbed_with_safety_net", "players_scrambled", "players_hit_with_decoys", "cars_battering_rammed",
    "times_protected_by_stable_frame", "players_hit_with_iron_fist", "powerups_dropped",
    "longest_time_not_damaged", "time_in_first_place", "longest_jump", "players_hit_with_barge",
    "nitro_overtakes", "blocked_powerups", "powerups_shielded", "players_hit_with_mine", "players_hit_with_shunt",
    "players_hit_with_bolt"};

// v to the nearest integer, halves away from zero, saturated at the int range; NaN gives 0.
int round_int(double v);
// Milliseconds of x seconds: x in single precision times 1000, rounded as round_int.
inline int ms(float x) { return round_int(x * 1000.0f); }

// The standings array of the placed racers (sorted), with lap times from timing (finished racers without a
// record get one, holding their frozen gap) and gaps read from the leader trace at clock.
std::string standings_json(const std::vector<Racer>& placed, const std::set<int>& left_ids, int laps, int me,
                           std::map<int, Timing>& timing, const std::vector<TracePoint>& trace, double clock);
// The standings entry of the spectating racer at position.
std::string spectator_json(int racer, int position);
// {"name":value,...}: the finite values of magnitude up to 1e9, with three decimals at most; the others are
// left out.
std::string stats_json(const std::vector<float>& values);

}  // namespace qelt::host::race
