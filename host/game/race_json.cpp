// The race feed's JSON texts: the standings with their spectator entries, the roster and the award statistics.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

#include "host/game/game_state.h"
#include "host/game/json_text.h"
#include "host/game/race_feed.h"
#include "plat/ascii.h"

namespace qelt::host::race {
namespace {

// v as "%.3f" would write it in the C locale.
std::string_view fixed3(char (&buf)[64], double v) {
  // The view points into buf, so it lasts only until the next call with the same buffer. 64 bytes
  // hold every float the callers pass: sign, 39 integer digits, point and three decimals make 44.
  // A double of larger magnitude could overrun that and come back cut short.
  return {buf, size_t(std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, 3).ptr - buf)};
}

void append_bool(std::string& out, bool v) { out += v ? "true" : "false"; }

// Milliseconds since the leader reached dist, read from the trace at clock; -1 when the trace begins beyond
// dist, 0 when it ends before dist.
int trace_gap(const std::vector<TracePoint>& trace, float dist, double clock) {
  // An empty trace is as unknown as one that begins too late. Past this test the first point lies
  // at or before dist.
  if (trace.empty() || trace.front().dist > dist) return -1;
  const auto p = std::find_if(trace.begin(), trace.end(), [dist](const TracePoint& t) { return t.dist >= dist; });
  if (p == trace.end()) return 0;
  double at = p->clock;
  // Without an exact hit the clock is interpolated. q lies short of dist and p beyond it, so span
  // is positive. With points (100, 10.0 s) and (110, 10.5 s), dist 104 gives 10.2 s; at clock 12.0
  // the gap is 1800 ms.
  if (p != trace.begin() && p->dist != dist) {
    const TracePoint& q = p[-1];
    const float covered = dist - q.dist;
    const float span = p->dist - q.dist;
    at = q.clock + (p->clock - q.clock) * covered / span;
  }
  return std::max(0, round_int((clock - at) * 1000));
}

// The members from "lap_ms" to "best_ms" of a racer with a timing record.
void append_times(std::string& out, bool finished, const Timing& t, int& fin_max) {
  int race_ms;
  if (finished) {
    // fin_max carries over from the finishers ahead, so a later entry never shows a shorter race
    // time: 90500 followed by 90480 is written as 90500 twice. Without a finish_ms the sum of the
    // recorded laps stands in.
    fin_max = std::max(fin_max, t.finish_ms >= 0 ? t.finish_ms : ms(t.laps_time));
    race_ms = fin_max;
  } else {
    out += R"(,"lap_ms":)";
    append_int(out, ms(t.lap_time));
    race_ms = ms(t.laps_time + t.lap_time);
  }
  out += R"(,"race_ms":)";
  append_int(out, race_ms);
  if (finished) {
    out += R"(,"time_ms":)";
    append_int(out, race_ms);
  }
  // The one test on last_ms decides both members; before the first recorded lap neither is
  // written.
  if (t.last_ms >= 0) {
    out += R"(,"last_ms":)";
    append_int(out, t.last_ms);
    out += R"(,"best_ms":)";
    append_int(out, t.best_ms);
  }
}

void append_powerups(std::string& out, const std::vector<int>& kinds) {
  out += R"(,"powerups":[)";
  // The array has three entries whatever the racer holds: empty slots become null, and kinds past
  // the third are dropped.
  for (size_t slot = 0; slot < 3; ++slot) {
    if (slot) out += ',';
    if (slot < kinds.size()) {
      out += '"';
      out += hit::powerup_name(kinds[slot]);
      out += '"';
    } else {
      out += "null";
    }
  }
  out += ']';
}

void append_quoted_lower(std::string& out, std::string_view name) { out += state::json_quote(plat::ascii_lower(name)); }

}  // namespace

int round_int(double v) {
  if (std::isnan(v)) return 0;
  const double r = std::round(v);
  // The bounds are tested before the cast because converting an out-of-range double to int is
  // undefined; NaN has to go first, as it would fail both comparisons.
  if (r >= double(std::numeric_limits<int>::max())) return std::numeric_limits<int>::max();
  if (r <= double(std::numeric_limits<int>::min())) return std::numeric_limits<int>::min();
  return int(r);
}

std::string standings_json(const std::vector<Racer>& placed, const std::set<int>& left_ids, int laps, int me,
                           std::map<int, Timing>& timing, const std::vector<TracePoint>& trace, double clock) {
  std::string out;
  out.reserve(placed.size() * 640 + 2);
  out += '[';
  // fin_max and prev_gap pass from one racer to the next, so the result depends on placed being in
  // race order.
  int fin_max = 0;
  int prev_gap = 0;
  char buf[64];
  for (size_t i = 0; i < placed.size(); ++i) {
    const Racer& r = placed[i];
    const bool finished = r.lap > laps;
    const bool left = left_ids.contains(r.id);
    if (i) out += ',';
    out += R"({"racer":)";
    append_int(out, r.id);
    out += R"(,"position":)";
    append_int(out, r.position);
    out += R"(,"lap":)";
    append_int(out, std::min(r.lap, laps));
    out += R"(,"finished":)";
    append_bool(out, finished);
    out += R"(,"mph":)";
    append_int(out, r.mph);
    // find leaves timing unchanged: a racer without a record just gets no time members here.
    if (const auto t = timing.find(r.id); t != timing.end()) append_times(out, finished, t->second, fin_max);
    if (r.has_powerups) append_powerups(out, r.powerups);
    if (!r.award_stats.empty()) {
      out += R"(,"award_stats":)";
      out += stats_json(r.award_stats);
    }
    out += R"(,"dist":)";
    out += fixed3(buf, r.dist);
    // The first entry is the leader and has no gap members; prev_gap stays 0 for the second.
    if (i) {
      const int gap = trace_gap(trace, r.dist, clock);
      int shown = gap;
      if (finished) {
        // The gap read from the trace keeps growing with clock after the finish, so the first
        // known one is kept in the record for later calls. While it is -1, each call tries again.
        int& frozen = timing[r.id].final_gap_ms;
        if (frozen < 0) frozen = gap;
        shown = frozen;
      }
      if (shown >= 0) {
        out += R"(,"gap_ms":)";
        append_int(out, shown);
        // The interval to the racer ahead needs both gaps: 1800 ahead and 2500 here give 700. A
        // frozen gap can be below the one ahead, hence the floor of 0.
        if (prev_gap >= 0) {
          out += R"(,"int_ms":)";
          append_int(out, std::max(0, shown - prev_gap));
        }
      }
      prev_gap = shown >= 0 ? shown : gap;
    }
    out += R"(,"totals":)";
    out += totals().json(r.id);
    if (left) out += R"(,"left":true)";
    out += R"(,"spectatable":)";
    append_bool(out, r.id != me && !left);
    out += '}';
  }
  out += ']';
  return out;
}

std::string spectator_json(int racer, int position) {
  std::string out = R"({"racer":)";
  append_int(out, racer);
  out += R"(,"position":)";
  append_int(out, position);
  out += R"(,"lap":0,"finished":false,"spectating":true,"totals":)";
  out += totals().json(racer);
  out += R"(,"spectatable":false})";
  return out;
}

std::string stats_json(const std::vector<float>& values) {
  std::string out = "{";
  char buf[64];
  const size_t n = std::min(values.size(), kStatNames.size());
  for (size_t i = 0; i < n; ++i) {
    const float v = values[i];
    // A skipped value still uses up its index, so the later ones keep their names; the comma
    // therefore depends on out, not on i.
    if (!std::isfinite(v) || std::fabs(v) > 1e9f) continue;
    if (out.size() > 1) out += ',';
    out += '"';
    out += kStatNames[i];
    out += R"(":)";
    std::string_view digits = fixed3(buf, v);
    // The decimal point stops the trimming, so integer zeros survive: "12.500" becomes "12.5", and
    // "100.000" becomes "100." and then "100".
    digits.remove_suffix(digits.size() - 1 - digits.find_last_not_of('0'));
    if (digits.ends_with('.')) digits.remove_suffix(1);
    out += digits;
  }
  out += '}';
  return out;
}

void Feed::publish_roster(const std::vector<Racer>& racers, int me, const std::string& car, const std::string& mods) {
  // While a race runs, an empty sample leaves the stored roster as it is.
  if (players_stale || (racers.empty() && active)) return;
  std::string out = "[";
  bool unslotted_player = false;
  std::set<int> slotted;
  for (const Player& p : players) {
    if (out.size() > 1) out += ',';
    out += '{';
    if (p.racer >= 0) {
      out += R"("racer":)";
      append_int(out, p.racer);
      out += ',';
      slotted.insert(p.racer);
    } else {
      // Such a player may be one of the racers listed below, so those then carry no "ai" member,
      // except the local one.
      unslotted_player = true;
    }
    out += R"("join_ref":)";
    append_int(out, p.join_ref);
    if (!p.name.empty()) {
      out += R"(,"name":)";
      out += state::json_quote(p.name);
    }
    if (!p.car.empty()) {
      out += R"(,"car":)";
      out += state::json_quote(p.car);
    }
    out += R"(,"mods":[)";
    for (size_t i = 0; i < p.mods.size(); ++i) {
      if (i) out += ',';
      append_quoted_lower(out, p.mods[i]);
    }
    out += R"(],"local":)";
    // The first test keeps a player without a racer from matching a me of -1.
    append_bool(out, p.racer >= 0 && p.racer == me);
    out += R"(,"ai":false})";
  }
  std::vector<int> others;
  for (const Racer& r : racers)
    if (!slotted.contains(r.id)) others.push_back(r.id);
  // Sorting by id makes the text independent of the order of the samples.
  std::sort(others.begin(), others.end());
  for (const int id : others) {
    const bool local = id == me;
    if (out.size() > 1) out += ',';
    out += R"({"racer":)";
    append_int(out, id);
    if (local && !car.empty()) {
      out += R"(,"car":)";
      out += state::json_quote(car);
    }
    out += R"(,"mods":[)";
    if (local) {
      bool first = true;
      // Empty pieces are skipped: "a,,b" gives two mods and an empty string none. The step past
      // the end makes at exceed the size and ends the loop.
      for (size_t at = 0; at <= mods.size();) {
        size_t end = mods.find(',', at);
        if (end == std::string::npos) end = mods.size();
        if (end > at) {
          if (!first) out += ',';
          first = false;
          append_quoted_lower(out, std::string_view(mods).substr(at, end - at));
        }
        at = end + 1;
      }
    }
    out += R"(],"local":)";
    append_bool(out, local);
    if (local) {
      out += R"(,"ai":false)";
    } else if (!unslotted_player) {
      out += R"(,"ai":true)";
    }
    out += '}';
  }
  out += ']';
  // Reached only with no players, no racers and no active race.
  if (out == "[]") {
    if (state::get("race_result").empty()) state::set("roster", "");
    return;
  }
  state::set("roster", out);
}

}  // namespace qelt::host::race
