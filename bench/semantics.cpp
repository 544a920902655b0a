// Guest memory accesses and locked read-modify-write of translated code against plain host code.
#include <benchmark/benchmark.h>

#include <atomic>
#include <vector>

#include "recomp/ops.h"

namespace {

using namespace recomp;

constexpr u32 kWords = 1024;  // 4 KiB of 32-bit words, resident in L1

struct Guest {
  Guest() : bytes(kWords * 4 + 64) { ctx.mem = bytes.data(); }
  std::vector<u8> bytes;
  Ctx ctx;
};

void HostLoad32(benchmark::State& state) {
  std::vector<u32> words(kWords, 1);
  for (auto _ : state) {
    u32 sum = 0;
    for (u32 i = 0; i < kWords; ++i) sum += words[i];
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * kWords);
}

// Guest loads at 4-byte steps from `offset`: 0 is aligned, 1 is misaligned.
void GuestLoad32(benchmark::State& state) {
  Guest g;
  u32 offset = u32(state.range(0));
  for (auto _ : state) {
    u32 sum = 0;
    for (u32 i = 0; i < kWords; ++i) sum += ld32(&g.ctx, offset + 4 * i);
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * kWords);
}

void HostStore32(benchmark::State& state) {
  std::vector<u32> words(kWords);
  for (auto _ : state) {
    for (u32 i = 0; i < kWords; ++i) words[i] = i;
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kWords);
}

void GuestStore32(benchmark::State& state) {
  Guest g;
  u32 offset = u32(state.range(0));
  for (auto _ : state) {
    for (u32 i = 0; i < kWords; ++i) st32(&g.ctx, offset + 4 * i, i);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kWords);
}

void HostLockXadd(benchmark::State& state) {
  std::atomic<u32> word{0};
  for (auto _ : state) benchmark::DoNotOptimize(word.fetch_add(1));
  state.SetItemsProcessed(state.iterations());
}

// LOCK XADD as a compare-and-swap loop; offset 0 is aligned, 2 takes the misaligned lock byte.
void GuestLockXadd(benchmark::State& state) {
  Guest g;
  u32 a = u32(state.range(0));
  Flags f;
  for (auto _ : state) {
    u32 reg = 1;
    lock_xadd(&g.ctx, f, a, reg);
    benchmark::DoNotOptimize(reg);
  }
  state.SetItemsProcessed(state.iterations());
}

BENCHMARK(HostLoad32);
BENCHMARK(GuestLoad32)->Arg(0)->Arg(1);
BENCHMARK(HostStore32);
BENCHMARK(GuestStore32)->Arg(0)->Arg(1);
BENCHMARK(HostLockXadd);
BENCHMARK(GuestLockXadd)->Arg(0)->Arg(2);

}  // namespace

BENCHMARK_MAIN();
