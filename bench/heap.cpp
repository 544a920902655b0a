// Guest process heap against glibc malloc/free: blocks of 16 to 1024 bytes, a window of live blocks of
// which one is replaced per iteration, single-threaded and with four threads.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <mutex>
#include <random>
#include <vector>

#include "host/kernel32/k32_mem.h"
#include "host/core.h"

namespace {

constexpr size_t kWindow = 256;

void make_process_heap() {
  static std::once_flag once;
  std::call_once(once, [] {
    qelt::host::g_host = new qelt::host::Host;
    qelt::host::heap_create();
  });
}

std::vector<u32> sizes(int seed) {
  std::mt19937 rng(seed);
  std::vector<u32> out(4096);
  for (u32& n : out) n = 16 + rng() % (1024 - 16 + 1);
  return out;
}

void BM_GuestHeap(benchmark::State& state) {
  make_process_heap();
  std::vector<u32> n = sizes(state.thread_index());
  std::vector<u32> live(kWindow, 0);
  size_t i = 0;
  for (auto _ : state) {
    u32& slot = live[i % kWindow];
    qelt::host::hp_free_default(slot);
    slot = qelt::host::hp_alloc_default(n[i % n.size()]);
    benchmark::DoNotOptimize(slot);
    ++i;
  }
  for (u32 a : live) qelt::host::hp_free_default(a);
  state.SetItemsProcessed(state.iterations());
}

void BM_Malloc(benchmark::State& state) {
  std::vector<u32> n = sizes(state.thread_index());
  std::vector<void*> live(kWindow, nullptr);
  size_t i = 0;
  for (auto _ : state) {
    void*& slot = live[i % kWindow];
    std::free(slot);
    slot = std::malloc(n[i % n.size()]);
    benchmark::DoNotOptimize(slot);
    ++i;
  }
  for (void* p : live) std::free(p);
  state.SetItemsProcessed(state.iterations());
}

BENCHMARK(BM_GuestHeap)->Threads(1)->Threads(4)->UseRealTime();
BENCHMARK(BM_Malloc)->Threads(1)->Threads(4)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
