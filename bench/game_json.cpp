// The feed's JSON texts: json_quote of a player name and of a 4 KiB text, the snapshot line of a 30-key state
// holding a 20-racer standings text, the race feed's standings of 20 racers and one racer's powerup totals,
// each against nlohmann-json's dump of a prebuilt value of the same document with its "replace" error handler
// (which checks UTF-8 too).
#include <benchmark/benchmark.h>

#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "host/game/game_state.h"
#include "host/game/race_feed.h"

namespace race = qelt::host::race;
namespace state = qelt::host::state;

namespace {

std::string dump(const nlohmann::json& j) { return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace); }

const std::string kName = "R\xC3\xA4ttin_Mik\xC3\xA9_07";  // 16 bytes

// 4 KiB of chat-like text: mostly ASCII, some two- and three-byte characters, quotes and line ends.
std::string text_4k() {
  const std::string line = "Lap 3: \"Mik\xC3\xA9\" passes J\xC3\xBCrgen at the harbour \xE2\x80\x94 gap 1.2 s\n";
  std::string s;
  while (s.size() + line.size() <= 4096) s += line;
  s.append(4096 - s.size(), 'x');
  return s;
}

std::string standings_text() {
  std::string s = "[";
  for (int i = 0; i < 20; ++i) {
    if (i) s += ',';
    s += R"({"idx":)" + std::to_string(i) + R"(,"name":)" + state::json_quote("Racer \xC3\xA9 " + std::to_string(i)) +
         R"(,"pos":)" + std::to_string(i + 1) + R"(,"lap":3,"gap_ms":)" + std::to_string(i * 417) +
         R"(,"best_lap_ms":61234,"finished":false,"hits":)" + std::to_string(i % 5) + "}";
  }
  return s + "]";
}

// The store's 30 keys and their JSON values.
std::vector<std::pair<std::string, std::string>> state_keys() {
  std::vector<std::pair<std::string, std::string>> keys{{"standings", standings_text()}};
  for (int i = 0; keys.size() < 30; ++i) {
    keys.emplace_back("key_" + std::to_string(i), i % 3 == 0   ? std::to_string(i * 31)
                                                   : i % 3 == 1 ? state::json_quote("value " + std::to_string(i))
                                                                : std::string(i % 2 ? "true" : "false"));
  }
  return keys;
}

void BM_JsonQuoteName(benchmark::State& s) {
  for (auto _ : s) benchmark::DoNotOptimize(state::json_quote(kName));
}
BENCHMARK(BM_JsonQuoteName);

void BM_DumpName(benchmark::State& s) {
  const nlohmann::json j = kName;
  for (auto _ : s) benchmark::DoNotOptimize(dump(j));
}
BENCHMARK(BM_DumpName);

void BM_JsonQuoteText4K(benchmark::State& s) {
  const std::string text = text_4k();
  for (auto _ : s) benchmark::DoNotOptimize(state::json_quote(text));
  s.SetBytesProcessed(int64_t(s.iterations()) * int64_t(text.size()));
}
BENCHMARK(BM_JsonQuoteText4K);

void BM_DumpText4K(benchmark::State& s) {
  const nlohmann::json j = text_4k();
  for (auto _ : s) benchmark::DoNotOptimize(dump(j));
  s.SetBytesProcessed(int64_t(s.iterations()) * 4096);
}
BENCHMARK(BM_DumpText4K);

void BM_SnapshotJson(benchmark::State& s) {
  for (const auto& [key, value] : state_keys()) state::set(key, value);
  for (auto _ : s) benchmark::DoNotOptimize(state::snapshot_json());
}
BENCHMARK(BM_SnapshotJson);

void BM_DumpSnapshot(benchmark::State& s) {
  nlohmann::json doc = {{"type", "snapshot"}, {"state", nlohmann::json::object()}};
  for (const auto& [key, value] : state_keys()) doc["state"][key] = nlohmann::json::parse(value);
  for (auto _ : s) benchmark::DoNotOptimize(dump(doc));
}
BENCHMARK(BM_DumpSnapshot);

// Counts a race's worth of powerup actions for racer i.
void count_powerups(int i) {
  race::Totals& t = race::totals();
  for (int k = 0; k < 8; ++k) {
    if ((i + k) % 3) continue;
    for (int n = 0; n <= i % 4; ++n) t.use(i, k);
    t.collect(i, k);
    t.removed(i, k);
  }
  for (int n = 0; n < 1 + i % 5; ++n) t.hit({(i + 1 + n) % 20, i, 1 + (i + n) % 7, n % 3 == 0, n == 2, unsigned(n)});
  t.decoy_hit((i + 3) % 20, i);
}

// Twenty racers in the third lap of three, with timings, powerups and a leader trace of 400 points.
struct Race {
  std::vector<race::Racer> placed;
  std::map<int, race::Timing> timing;
  std::vector<race::TracePoint> trace;
  std::set<int> left_ids{17};
  double clock = 200;

  Race() {
    race::totals().reset();
    for (int i = 0; i < 20; ++i) {
      race::Racer r;
      r.id = i;
      r.position = i + 1;
      r.lap = i < 3 ? 4 : 3;  // the first three have finished
      r.lap_time = 12.5f + float(i) * 0.37f;
      r.mph = 140 - i;
      r.best_lap = 61.25f + float(i) * 0.1f;
      r.dist = 4000.0f - float(i) * 37.25f;
      r.has_powerups = true;
      r.powerups.assign(size_t(i % 4), i % 8);
      placed.push_back(r);
      race::Timing& t = timing[i];
      t.lap = r.lap;
      t.lap_time = r.lap_time;
      t.laps_time = 122.5f + float(i) * 0.8f;
      t.last_ms = 61000 + i * 40;
      t.best_ms = 60900 + i * 40;
      if (i < 3) t.finish_ms = 184000 + i * 900;
      count_powerups(i);
    }
    for (int p = 0; p < 400; ++p) trace.push_back({float(p) * 10.0f, double(p) * 0.5});
  }
  std::string json() { return race::standings_json(placed, left_ids, 3, 5, timing, trace, clock); }
};

void BM_StandingsJson(benchmark::State& s) {
  Race r;
  for (auto _ : s) benchmark::DoNotOptimize(r.json());
}
BENCHMARK(BM_StandingsJson);

void BM_DumpStandings(benchmark::State& s) {
  Race r;
  const nlohmann::json doc = nlohmann::json::parse(r.json());
  for (auto _ : s) benchmark::DoNotOptimize(dump(doc));
}
BENCHMARK(BM_DumpStandings);

void BM_TotalsJson(benchmark::State& s) {
  Race r;
  for (auto _ : s) benchmark::DoNotOptimize(race::totals().json(7));
}
BENCHMARK(BM_TotalsJson);

void BM_DumpTotals(benchmark::State& s) {
  Race r;
  const nlohmann::json doc = nlohmann::json::parse(race::totals().json(7));
  for (auto _ : s) benchmark::DoNotOptimize(dump(doc));
}
BENCHMARK(BM_DumpTotals);

}  // namespace

BENCHMARK_MAIN();
