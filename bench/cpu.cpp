// valloc + vfree of one region while many others stay reserved.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "cpu/machine.h"

namespace {

// Arguments: live regions, region size in KiB. The live regions are 4 to 64 KiB with holes between them, so
// the first-fit search has many gaps to pass.
void BM_VallocVfree(benchmark::State& state) {
  qelt::cpu::Machine m;
  std::mt19937 rng(1);
  std::vector<u32> fill;
  for (int64_t i = 0; i < 2 * state.range(0); ++i) fill.push_back(m.valloc(0, (1 + rng() % 16) * 0x1000, false, 4096));
  for (size_t i = 0; i < fill.size(); i += 2) m.vfree(fill[i]);  // every other one leaves a hole
  size_t size = size_t(state.range(1)) * 1024;
  for (auto _ : state) {
    u32 a = m.valloc(0, size, false, 65536);
    benchmark::DoNotOptimize(a);
    m.vfree(a);
  }
  state.counters["regions"] = double(m.regions.size());
}

}  // namespace

BENCHMARK(BM_VallocVfree)->ArgsProduct({{100, 1000, 10000}, {4, 64, 1024}});
BENCHMARK_MAIN();
