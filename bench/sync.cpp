// Event ping-pong between two guest threads (SetEvent and WaitForSingleObject through their stubs) against
// the same hand-over between two host threads with a mutex and a condition variable.
#include <benchmark/benchmark.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "cpu/thread.h"
#include "host/core.h"
#include "host/k32_sync.h"

namespace {

using qelt::host::g_host;
using qelt::host::kInfinite;

u32 call(qelt::cpu::Thread& t, u32 stub, std::initializer_list<u32> args) {
  return t.call_n(stub, args.begin(), args.size()).value;
}

void BM_GuestEventPingPong(benchmark::State& state) {
  auto host = std::make_unique<qelt::host::Host>();
  g_host = host.get();
  qelt::host::init_k32_sync();
  u32 create = g_host->import_stub("kernel32.dll", "CreateEventA");
  u32 set = g_host->import_stub("kernel32.dll", "SetEvent");
  u32 wait = g_host->import_stub("kernel32.dll", "WaitForSingleObject");
  qelt::cpu::Thread self(*g_host, 0x10000);
  u32 ping = call(self, create, {0, 0, 0, 0});
  u32 pong = call(self, create, {0, 0, 0, 0});
  std::atomic<bool> stop{false};
  std::thread partner([&] {
    qelt::cpu::Thread t(*g_host, 0x10000);
    for (;;) {
      call(t, wait, {ping, kInfinite});
      if (stop.load()) break;
      call(t, set, {pong});
    }
  });
  for (auto _ : state) {
    call(self, set, {ping});
    call(self, wait, {pong, kInfinite});
  }
  stop = true;
  call(self, set, {ping});
  partner.join();
  g_host = nullptr;
}
BENCHMARK(BM_GuestEventPingPong)->UseRealTime();

void BM_CondVarPingPong(benchmark::State& state) {
  std::mutex mu;
  std::condition_variable cv;
  int turn = 0;  // 0: the benchmark thread's, 1: the partner's, 2: stop
  std::thread partner([&] {
    std::unique_lock lk(mu);
    for (;;) {
      cv.wait(lk, [&] { return turn != 0; });
      if (turn == 2) break;
      turn = 0;
      cv.notify_one();
    }
  });
  for (auto _ : state) {
    std::unique_lock lk(mu);
    turn = 1;
    cv.notify_one();
    cv.wait(lk, [&] { return turn == 0; });
  }
  {
    std::lock_guard lk(mu);
    turn = 2;
  }
  cv.notify_one();
  partner.join();
}
BENCHMARK(BM_CondVarPingPong)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
