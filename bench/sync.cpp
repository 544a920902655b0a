// Event ping-pong between two guest threads (SetEvent and WaitForSingleObject through their stubs) against
// the same hand-over between two host threads with a mutex and a condition variable.
#include <benchmark/benchmark.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "bench/condvar_ping_pong.h"
#include "cpu/thread.h"
#include "host/core.h"
#include "host/kernel32/k32_sync.h"
#include "tests/guest/kit.h"

namespace recomp {

// Guest data: the two event handles and the import cells of SetEvent and WaitForSingleObject.
constexpr u32 kPing = 0x00600000, kPong = 0x00600004, kSetEventIat = 0x00600008, kWaitIat = 0x0060000C;
constexpr u32 kServe = 0x401000, kAnswer = 0x401100;

// push [kPing]; call [SetEvent]; push -1; push [kPong]; call [WaitForSingleObject]; ret
u32 f_401000(Ctx* c) {
  kit::Regs r(c);
  r.push(r.ld32(kPing));
  kit::call_indirect(r, 0x40100C, r.ld32(kSetEventIat));
  r.push(0xFFFFFFFF);
  r.push(r.ld32(kPong));
  kit::call_indirect(r, 0x40101A, r.ld32(kWaitIat));
  return kit::ret(r);
}

// push -1; push [kPing]; call [WaitForSingleObject]; push [kPong]; call [SetEvent]; ret
u32 f_401100(Ctx* c) {
  kit::Regs r(c);
  r.push(0xFFFFFFFF);
  r.push(r.ld32(kPing));
  kit::call_indirect(r, 0x40110E, r.ld32(kWaitIat));
  r.push(r.ld32(kPong));
  kit::call_indirect(r, 0x40111A, r.ld32(kSetEventIat));
  return kit::ret(r);
}

extern const TableRow table[] = {{kServe, f_401000}, {kAnswer, f_401100}};
extern const u32 table_size = 2;
extern const ResumeRow resume_table[1] = {{0, nullptr}};
extern const u32 resume_size = 0;

}  // namespace recomp

namespace {

using qelt::host::g_host;

u32 call(qelt::cpu::Thread& t, u32 stub, std::initializer_list<u32> args) {
  return t.call_n(stub, args.begin(), args.size()).value;
}

void BM_GuestEventPingPong(benchmark::State& state) {
  auto host = std::make_unique<qelt::host::Host>();
  g_host = host.get();
  qelt::host::init_k32_sync();
  u32 create = g_host->import_stub("kernel32.dll", "CreateEventA");
  u32 set = g_host->import_stub("kernel32.dll", "SetEvent");
  qelt::cpu::Thread self(*g_host, 0x10000);
  recomp::st32(self.ctx, recomp::kPing, call(self, create, {0, 0, 0, 0}));
  recomp::st32(self.ctx, recomp::kPong, call(self, create, {0, 0, 0, 0}));
  recomp::st32(self.ctx, recomp::kSetEventIat, set);
  recomp::st32(self.ctx, recomp::kWaitIat, g_host->import_stub("kernel32.dll", "WaitForSingleObject"));
  std::atomic<bool> stop{false};
  std::thread partner([&] {
    qelt::cpu::Thread t(*g_host, 0x10000);
    while (!stop.load()) t.call_n(recomp::kAnswer, nullptr, 0);
  });
  for (auto _ : state) self.call_n(recomp::kServe, nullptr, 0);
  stop = true;
  call(self, set, {recomp::ld32(self.ctx, recomp::kPing)});
  partner.join();
  g_host = nullptr;
}
BENCHMARK(BM_GuestEventPingPong)->UseRealTime();

BENCHMARK(BM_CondVarPingPong)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
