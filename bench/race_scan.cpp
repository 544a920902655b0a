// One race scan over 1,000 and 10,000 recorded blocks, 20 of them racers and 20 award blocks of a 20-player
// lobby, against a plain loop that reads the same words of the same blocks with plain loads. The scan is
// timed with and without fetching the heap's record of live blocks.
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "host/game/game_state.h"
#include "host/game/race_scan.h"
#include "tests/host/game/race_scene.h"

namespace {

namespace rs = race_scene;
namespace platform = qelt::host::platform;

constexpr int kRacers = 20;

// The scene: racers and award blocks spread evenly among plain blocks, all of recorded sizes.
struct Field {
  explicit Field(int blocks) {
    std::string roster;
    std::vector<rs::Node> nodes;
    for (int i = 0; i < kRacers; ++i) {
      roster += (i ? "," : "") + std::to_string(i + 1) + ":" + std::to_string(i);
      nodes.push_back({i + 1, u"Racer", 0, {0, 0, 0}});
    }
    qelt::host::state::set("_roster", roster);
    scene.lobby(nodes);
    const int every = blocks / (2 * kRacers);
    int racer = 0, award = 0;
    for (int b = 0; b < blocks; ++b) {
      if (b % every == 0 && racer < kRacers) {
        const u32 r = scene.racer(racer, 4 * u32(racer % 17));
        scene.powerups(r, std::vector<int>(size_t(racer % 4), 1));
        ++racer;
      } else if (b % every == every / 2 && award < kRacers) {
        scene.award(++award, 2);
      } else {
        scene.block(rs::kAwardBlock);
      }
    }
    live = platform::live_large_objects();
  }
  rs::Scene scene;
  std::vector<u32> live;
};

void BM_Scan(benchmark::State& state) {
  Field field(int(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(qelt::host::race_sample(platform::live_large_objects()));
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_Scan)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);

void BM_ScanOfAGivenList(benchmark::State& state) {
  Field field(int(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(qelt::host::race_sample(field.live));
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ScanOfAGivenList)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);

// The words the scan reads, as plain host loads into a sum.
u32 word(const u8* base, u32 a) {
  u32 w;
  std::memcpy(&w, base + a, sizeof w);
  return w;
}

void BM_PlainLoop(benchmark::State& state) {
  Field field(int(state.range(0)));
  const u8* base = platform::mem(0);
  for (auto _ : state) {
    u64 sum = 0;
    for (const u32 a : field.live) {
      if (word(base, a + 0x14) != rs::kAwardTag || base[a + 0x1B] == 0 || word(base, a + 0x4C) == 0) continue;
      for (u32 i = 0; i < 48; ++i) sum += word(base, a + 0x30 + 4 * i);
    }
    for (const u32 a : field.live) {
      u32 r = 0;
      for (u32 off = 0; off <= 0x40 && r == 0; off += 4)
        if (word(base, a + off) == rs::kRacerVtable) r = a + off;
      if (r == 0) continue;
      const u32 index = base[r + rs::racer::kIndex];
      sum += index + base[r + rs::racer::kPosition] + base[r + rs::racer::kLap];
      for (const u32 f : {rs::racer::kLapTime, rs::racer::kSpeed, rs::racer::kBestLap, rs::racer::kDist,
                          rs::racer::kHealth})
        sum += word(base, r + f);
      const u32 filled = word(base, r + rs::racer::kFilled);
      const u32 slots = word(base, r + rs::racer::kSlots);
      if (slots != 0 && filled <= 3)
        for (u32 i = 0; i < filled; ++i) sum += word(base, slots + 0x18 * i);
      if (index < 20) sum += word(base, rs::kStateTable + rs::kStateEntry * index);
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_PlainLoop)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
