// The race feed's lifecycle and tick: race start and end, the race clock and the leader trace, lap timing,
// the powerup events, left racers, the race keys of the store, and the race results with their awards.
#include "host/game/race_feed.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <optional>
#include <random>

#include "host/game/game_state.h"
#include "host/game/json_text.h"

namespace qelt::host::race {
namespace {

// Guards g_pending_id and every envelope write of the feed, so that a pending id is never overwritten.
std::mutex g_start_mu;
std::optional<std::string> g_pending_id;  // announced by start_race, not yet taken by the feed

std::int64_t unix_now_ms() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

std::string new_race_id() { return uuid7(unix_now_ms()); }

bool start_pending() {
  std::lock_guard lock(g_start_mu);
  return g_pending_id.has_value();
}

void set_envelope(const std::string& race_id, int race_ms) {
  std::lock_guard lock(g_start_mu);
  if (!g_pending_id) state::set_race(race_id, race_ms);
}

std::string decimal(long long v) {
  std::string out;
  append_int(out, v);
  return out;
}

bool has_decoy_drop(const Player& p) {
  return std::find(p.mods.begin(), p.mods.end(), "Decoy_Drop") != p.mods.end();
}

// The place of the standings entry of racer (given as its decimal text) in s, or npos.
size_t find_entry(const std::string& s, std::string_view racer) {
  // The comma ends the number, so racer 1 does not match the entry of racer 12.
  std::string needle = R"({"racer":)";
  needle += racer;
  needle += ',';
  return s.find(needle);
}

constexpr std::string_view kTotalsMember = R"(,"totals":)";

}  // namespace

// Lays out a version 7 UUID: 48 bits of milliseconds, the digit 7, 12 random bits, a group from
// 8000 to bfff that carries the variant, and 48 random bits. Ids from different milliseconds sort
// by time. The generator is per thread, so no lock is needed.
std::string uuid7(std::int64_t unix_ms) {
  thread_local std::mt19937_64 rng{std::random_device{}()};
  const auto t = std::uint64_t(unix_ms);
  const std::uint64_t r1 = rng();
  const std::uint64_t r2 = rng();
  char buf[37];
  std::snprintf(buf, sizeof buf, "%08x-%04x-7%03x-%04x-%012llx", unsigned(t >> 16), unsigned(t & 0xffff),
                unsigned(r1 & 0xfff), unsigned(((r2 >> 48) & 0x3fff) + 0x8000),
                static_cast<unsigned long long>(r2 & 0xffffffffffffULL));
  return buf;
}

// The envelope shows the new id at 0 ms at once, before the feed sees the race; update takes the
// same id over when the race begins. A second call before that replaces the id.
void start_race() {
  std::lock_guard lock(g_start_mu);
  g_pending_id = new_race_id();
  state::set_race(*g_pending_id, 0);
}

void cancel_start() {
  std::lock_guard lock(g_start_mu);
  // Once update has taken the id, the race is running and its envelope must stay.
  if (!g_pending_id) return;
  g_pending_id.reset();
  state::set_race("", -1);
}

// After a race its player list is stale, and a new list is held off until an unslotted list and
// then a slotted one have arrived; an empty list ends the wait at once. Outside a race the list is
// replaced. During a race it is merged by join_ref, so players who vanish from it stay known.
void Feed::set_players(std::vector<Player> list) {
  if (players_stale) {
    if (!list.empty()) {
      const bool slotted = std::any_of(list.begin(), list.end(), [](const Player& p) { return p.racer >= 0; });
      if (!slotted) {
        unslotted_seen = true;
        return;
      }
      // A slotted list with no unslotted one before it still counts as the last race's.
      if (!unslotted_seen) return;
    }
    players_stale = false;
  }
  if (!active) {
    players = std::move(list);
    return;
  }
  for (Player& p : list) {
    const auto old =
        std::find_if(players.begin(), players.end(), [&p](const Player& o) { return o.join_ref == p.join_ref; });
    if (old == players.end()) {
      players.push_back(std::move(p));
    } else if (!p.name.empty()) {
      // An update without a slot must not lose the slot already known; an update without a name is
      // ignored.
      if (p.racer < 0) p.racer = old->racer;
      *old = std::move(p);
    }
  }
}

namespace {

// The feed's per-tick work on one racer's lap timing, with t the tick time in seconds.
void time_lap(Timing& tm, const Racer& r, double t, int laps, double race_clock) {
  if (r.lap < tm.lap) return;
  if (tm.lap >= 1 && r.lap == tm.lap && r.lap_time < tm.lap_time - 1) {
    // The lap timer restarted before the lap number rose, so the finished lap is measured now and
    // held for up to two seconds. With lap_time 60.0 at the last tick, 0.5 s passed and 0.2 on the
    // new timer, it is 60.3.
    tm.pending_lap = float(tm.lap_time + (t - tm.seen_at) - r.lap_time);
    tm.pending_at = t;
  }
  if (tm.lap <= laps) {
    if (tm.lap >= 1 && r.lap > tm.lap) {
      float lap = tm.pending_lap >= 0 && t - tm.pending_at < 2 ? tm.pending_lap
                                                              : float(tm.lap_time + (t - tm.seen_at) - r.lap_time);
      tm.pending_lap = -1.0f;
      bool record = true;
      if (r.best_lap >= 5) {
        // A changed game best is the exact time of the lap just driven. An unchanged one means the
        // lap was no faster, so a measured 57.9 against a best of 58.0 is raised to 58.0.
        lap = r.best_lap == tm.game_best ? std::max(lap, r.best_lap) : r.best_lap;
      } else if (lap < 5) {
        record = false;
      }
      if (record) {
        tm.last_ms = ms(lap);
        tm.best_ms = tm.best_ms < 0 ? tm.last_ms : std::min(tm.best_ms, tm.last_ms);
        tm.laps_time += lap;
      }
    }
    if (r.best_lap >= 5) {
      // Must follow the comparison above, which needs the best from before this lap.
      tm.game_best = r.best_lap;
      tm.best_ms = ms(r.best_lap);
    }
  }
  // Set once, at the first tick past the last lap, so later ticks cannot move the finish.
  if (r.lap > laps && tm.finish_ms < 0) tm.finish_ms = ms(float(race_clock));
  tm.lap = r.lap;
  tm.lap_time = r.lap_time;
  tm.seen_at = t;
}

}  // namespace

// One tick, with now in nanoseconds. It updates spectators, clock and trace first, then ends or
// starts a race, and only then times laps and publishes standings and results, since each step
// reads what the earlier ones left.
void Feed::update(std::vector<Racer> racers, int me, int lap_count, std::string car, std::string mods,
                  std::int64_t now) {
  const double t = double(now) / 1e9;

  for (const Racer& r : racers) {
    // A racer reported as neither spectating nor racing keeps the role it had.
    if (r.spectating) {
      spectators.insert(r.id);
    } else if (r.racing) {
      spectators.erase(r.id);
    }
  }
  const bool me_spectating = spectators.contains(me);
  for (Racer& r : racers) r.lap_time = std::max(r.lap_time, 0.0f);
  publish_roster(racers, me, car, mods);

  std::vector<Racer> placed;
  const Racer* mine = nullptr;
  for (const Racer& r : racers) {
    if (r.position >= 1 && !spectators.contains(r.id)) placed.push_back(r);
    // Points into racers, which must not grow or be reordered from here on; placed holds copies
    // and may be sorted.
    if (r.id == me) mine = &r;
  }
  int lap_now = mine ? mine->lap : 0;
  if (me_spectating)
    for (const Racer& r : placed) lap_now = std::max(lap_now, r.lap);

  bool any_lap = false;
  float lead = 0;
  float sum = 0;
  for (const Racer& r : placed) {
    any_lap = any_lap || r.lap > 0;
    lead = std::max(lead, r.dist);
    sum += r.lap_time;
  }

  // The clock runs only while the sum of lap times changes, so a pause adds nothing. The first
  // tick has no earlier one to measure from.
  if (last_tick > 0 && sum != timer_sum) clock += t - last_tick;
  last_tick = t;
  timer_sum = sum;

  // The trace keeps rising distances only. A leader falling back by more than 0.25 starts it
  // afresh; a smaller dip is skipped.
  if (!any_lap) {
    trace.clear();
  } else if (trace.empty() || lead > trace.back().dist) {
    trace.push_back({lead, clock});
  } else if (lead < trace.back().dist - 0.25f) {
    trace.clear();
    trace.push_back({lead, clock});
  }

  // The result of a race that ends before its final result went out.
  const auto publish_unfinished = [this] {
    if (!final_sent && (finished || race_ms >= 1)) publish_result(true, finished);
  };
  // A start announced during a race ends the old one first. The pending id survives end_race, so
  // the new race can begin in this same tick.
  if (active && start_pending()) {
    publish_unfinished();
    end_race();
  }
  if (lap_count < 1 || (!mine && !me_spectating) || lap_now < 1 || placed.empty()) {
    if (active) {
      publish_unfinished();
      end_race();
    } else if (racers.empty()) {
      // An empty racer list outside a race drops an announced start.
      cancel_start();
    }
    return;
  }

  std::sort(placed.begin(), placed.end(), [](const Racer& a, const Racer& b) {
    return a.position != b.position ? a.position < b.position : a.id < b.id;
  });

  if (!active) {
    active = true;
    // A list still stale at the start belongs to the last race.
    if (players_stale) players.clear();
    players_stale = false;
    race_lap = 0;
    laps = lap_count;
    race_ms = 0;
    {
      std::lock_guard lock(g_start_mu);
      // Taking the id and writing the envelope share one lock, so start_race cannot slip a newer
      // id in between and have it overwritten.
      if (g_pending_id) {
        race_id = std::move(*g_pending_id);
        g_pending_id.reset();
      } else {
        race_id = new_race_id();
      }
      state::set_race(race_id, 0);
    }
    start_clock = clock;
    state::set("race_result", "");
    awards.clear();
    award_stats_text.clear();
    merged_stats.clear();
    timing.clear();
    held.clear();
    left_ids.clear();
    left_since.clear();
  } else if ((finished || final_sent) && lap_now < race_lap) {
    // After the finish a falling lap number would spoil the standings behind the result, so the
    // tick is dropped.
    return;
  }

  for (const Racer& r : racers) time_lap(timing[r.id], r, t, laps, clock - start_clock);
  race_lap = lap_now;

  if (me_spectating) {
    if (!final_sent) race_ms = ms(float(clock - start_clock));
  } else if (!finished) {
    const Timing& mt = timing[me];
    // Recorded laps plus the running one: 60.3 s and 12.0 s give 72300 ms. time_lap must have run
    // for this tick.
    race_ms = ms(mt.laps_time + mt.lap_time);
  }
  set_envelope(race_id, race_ms);

  for (const Racer& r : racers) {
    totals().poll_wreck(r.id, r.wrecked);
    if (r.has_powerups) powerup_events(r, me, mods);
  }
  note_left(placed, me, t);

  standings = standings_json(placed, left_ids, laps, me, timing, trace, clock);
  int position = int(placed.size());
  for (const int s : spectators) {
    // An empty array is the two characters "[]", so a longer text already has an entry and needs a
    // comma. The entry goes in before the closing bracket, with places counted on from the last
    // placed racer.
    std::string entry = standings.size() > 2 ? "," : "";
    entry += spectator_json(s, ++position);
    standings.insert(standings.size() - 1, entry);
  }

  std::string spectatable;
  int racing = 0;
  for (const Racer& r : placed) {
    if (left_ids.contains(r.id)) continue;
    ++racing;
    if (r.id == me) continue;
    if (!spectatable.empty()) spectatable += ',';
    append_int(spectatable, r.id);
  }
  state::set("_spectatable", spectatable);
  // Finishing raises the lap to laps + 1; the cap shows 3 of 3 instead of 4. Without spectating,
  // mine is never null here, as the check before the race start ensures.
  state::set("lap", me_spectating ? "" : decimal(std::min(mine->lap, laps)));
  state::set("laps", decimal(laps));
  state::set("position", me_spectating ? "" : decimal(mine->position));
  state::set("race", decimal(racing));
  state::set("standings", standings);

  // Uses the left flag directly, without the two-second wait of left_ids.
  const bool all_done = std::all_of(placed.begin(), placed.end(),
                                    [this](const Racer& r) { return r.lap > laps || r.left; });
  if (me_spectating) {
    if (all_done && !final_sent) {
      final_sent = true;
      publish_result(true, true);
    }
  } else if (mine->lap > laps) {
    if (!finished) {
      // The sum of laps gives way to the race clock at the finish, which time_lap stored earlier
      // in this tick. The envelope is written before the result, so both carry the same time.
      race_ms = timing[me].finish_ms;
      set_envelope(race_id, race_ms);
      finished = true;
      // If everyone is done, this result is already the final one; otherwise a second, final
      // result follows later.
      final_sent = all_done;
      publish_result(all_done, true);
    } else if (all_done && !final_sent) {
      final_sent = true;
      publish_result(true, true);
    }
  }
}

// Compares the powerups held now with those of the last tick, counting duplicates. From {2, 2} to
// {2, 5}, one 2 is matched, 5 is collected and the other 2 is reported as removed.
void Feed::powerup_events(const Racer& r, int me, const std::string& mods) {
  std::vector<int> current;
  for (const int k : r.powerups)
    if (k >= 0 && k <= 7) current.push_back(k);
  std::vector<int> before;
  if (const auto h = held.find(r.id); h != held.end()) before = h->second;

  for (const int k : current) {
    if (const auto b = std::find(before.begin(), before.end(), k); b != before.end()) {
      before.erase(b);
    } else if (totals().collect(r.id, k) != 0) {
      state::event("collect", hit::racer_powerup_json(r.id, k) + '}', state::envelope());
    }
  }

  if (!before.empty()) {
    const auto p = std::find_if(players.begin(), players.end(), [&r](const Player& q) { return q.racer == r.id; });
    // Without a player entry, only the local racer's mods are known.
    const bool decoys = p != players.end() ? has_decoy_drop(*p)
                                           : r.id == me && mods.find("Decoy_Drop") != std::string::npos;
    if (decoys) {
      // The join reference fills the top byte of the serial: reference 3 and serial 5 give
      // 0x03000005.
      const std::uint32_t ref = p != players.end() ? std::uint32_t(p->join_ref) << 24 : 0;
      for (const int k : before) {
        const int s = totals().removed(r.id, k);
        if (s == 0) continue;
        std::string data = hit::racer_powerup_json(r.id, k);
        data += R"(,"serial":)";
        append_int(data, std::uint32_t(s) + ref);
        data += '}';
        state::event("decoy_drop", data, state::envelope());
      }
    }
  }
  held[r.id] = std::move(current);
}

// A racer counts as left after two seconds of the flag without a break, so a short dropout is
// forgiven. Nobody is added once all the others are done. An id in left_ids stays there until the
// next race starts.
void Feed::note_left(const std::vector<Racer>& placed, int me, double t) {
  const bool all_others_done = std::all_of(placed.begin(), placed.end(), [this, me](const Racer& r) {
    return r.left || r.lap > laps || r.id == me;
  });
  for (const Racer& r : placed) {
    if (!r.left || r.lap > laps) {
      left_since.erase(r.id);
      continue;
    }
    if (const auto since = left_since.find(r.id); since == left_since.end()) {
      left_since[r.id] = t;
    } else if (!all_others_done && r.id != me && t - since->second >= 2) {
      left_ids.insert(r.id);
    }
  }
}

// race_result, standings and the awards stay in place, so statistics that arrive late can still be
// added to the published result. The envelope is cleared only if no new start is pending.
void Feed::end_race() {
  for (const char* key : {"lap", "laps", "position", "race", "standings", "_spectatable"}) state::set(key, "");
  {
    std::lock_guard lock(g_start_mu);
    if (!g_pending_id) state::set_race("", -1);
  }
  active = false;
  finished = false;
  final_sent = false;
  unslotted_seen = false;
  spectators.clear();
  players_stale = !players.empty();
  totals().reset();
}

void Feed::reset() {
  trace.clear();
  if (!active) return;
  // Only a finished race still owes a final result here; an unfinished one ends without
  // publishing.
  if (finished && !final_sent) publish_result(true, true);
  end_race();
}

// Works on a copy of the standings, so publishing again adds each racer's statistics afresh
// instead of twice. The two flags are kept for merge_stats and set_awards, which repeat the last
// result with newer data.
void Feed::publish_result(bool final, bool completed) {
  last_final = final;
  last_completed = completed;
  std::string s = standings;

  for (const auto& [racer, values] : merged_stats) {
    const size_t entry = find_entry(s, decimal(racer));
    if (entry == std::string::npos) continue;
    size_t totals_at = s.find(kTotalsMember, entry);
    if (totals_at == std::string::npos) continue;
    // Statistics found behind this entry's totals belong to a later racer and must stay.
    if (const size_t own = s.find(R"(,"award_stats":{)", entry); own != std::string::npos && own < totals_at) {
      // The first closing brace ends the member only because the object holds no nested one.
      const size_t close = s.find('}', own);
      s.erase(own, close - own + 1);
      totals_at = s.find(kTotalsMember, entry);
    }
    s.insert(totals_at, R"(,"award_stats":)" + stats_json(values));
  }

  // The text is a list like 3:{...}|5:{...}: split at each bar, then at the first colon, as the
  // JSON has colons of its own.
  for (size_t at = 0; at < award_stats_text.size();) {
    size_t end = award_stats_text.find('|', at);
    if (end == std::string::npos) end = award_stats_text.size();
    const std::string_view piece = std::string_view(award_stats_text).substr(at, end - at);
    at = end + 1;
    const size_t colon = piece.find(':');
    if (colon == std::string_view::npos) continue;
    const size_t entry = find_entry(s, piece.substr(0, colon));
    if (entry == std::string::npos) continue;
    const size_t own = s.find(R"("award_stats")", entry);
    const size_t totals_at = s.find(kTotalsMember, entry);
    // An entry that already has statistics keeps them, so merged values win over this text.
    if (totals_at == std::string::npos || (own != std::string::npos && own < totals_at)) continue;
    std::string member = R"(,"award_stats":)";
    member += piece.substr(colon + 1);
    s.insert(totals_at, member);
  }

  std::string result = R"({"final":)";
  result += final ? "true" : "false";
  result += R"(,"completed":)";
  result += completed ? "true" : "false";
  result += R"(,"standings":)";
  result += s;
  if (!awards.empty()) {
    result += R"(,"awards":)";
    // Inserted as it is, without quotes, so awards must be valid JSON.
    result += awards;
  }
  result += '}';
  state::set("race_result", result);
}

void Feed::merge_stats(const std::map<int, std::vector<float>>& stats) {
  bool changed = false;
  for (const auto& [racer, values] : stats) {
    std::vector<float>& merged = merged_stats[racer];
    // Unchanged values do not count, so repeated reports do not publish the same result again.
    // Racers missing from stats keep their earlier values.
    if (merged.size() == values.size() && std::equal(merged.begin(), merged.end(), values.begin())) continue;
    merged = values;
    changed = true;
  }
  if (changed && !state::get("race_result").empty()) publish_result(last_final, last_completed);
}

void Feed::set_awards(const std::string& awards_json, const std::string& award_stats) {
  awards = awards_json;
  award_stats_text = award_stats;
  // Before any result exists the texts are only stored, and the next publish_result includes them.
  if (!awards.empty() && !state::get("race_result").empty()) publish_result(last_final, last_completed);
}

}  // namespace qelt::host::race
