// Guest process heap against glibc: blocks of 16 to 1024 bytes, a window of live blocks of which one is
// replaced per iteration, single-threaded and with four threads. hp_alloc_default zero-fills like calloc.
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

// Replaces one block of the window per iteration: free(slot), then slot = alloc(size).
template <class Block, Block (*Alloc)(u32), void (*Free)(Block)>
void replace_blocks(benchmark::State& state) {
  std::vector<u32> n = sizes(state.thread_index());
  std::vector<Block> live(kWindow, Block{});
  size_t i = 0;
  for (auto _ : state) {
    Block& slot = live[i % kWindow];
    Free(slot);
    slot = Alloc(n[i % n.size()]);
    benchmark::DoNotOptimize(slot);
    ++i;
  }
  for (Block b : live) Free(b);
  state.SetItemsProcessed(state.iterations());
}

u32 guest_alloc(u32 size) { return qelt::host::hp_alloc_default(size); }
void guest_free(u32 addr) { qelt::host::hp_free_default(addr); }
void* c_calloc(u32 size) { return std::calloc(1, size); }
void* c_malloc(u32 size) { return std::malloc(size); }
void c_free(void* p) { std::free(p); }

void BM_GuestHeap(benchmark::State& state) {
  make_process_heap();
  replace_blocks<u32, guest_alloc, guest_free>(state);
}
void BM_Calloc(benchmark::State& state) { replace_blocks<void*, c_calloc, c_free>(state); }
void BM_Malloc(benchmark::State& state) { replace_blocks<void*, c_malloc, c_free>(state); }

BENCHMARK(BM_GuestHeap)->Threads(1)->Threads(4)->UseRealTime();
BENCHMARK(BM_Calloc)->Threads(1)->Threads(4)->UseRealTime();
BENCHMARK(BM_Malloc)->Threads(1)->Threads(4)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
