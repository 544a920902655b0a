// Critical sections through their stubs, uncontended and between two guest threads, and the start-to-end
// round trip of a created thread.
#include <benchmark/benchmark.h>

#include <atomic>
#include <memory>
#include <thread>

#include "cpu/thread.h"
#include "host/core.h"
#include "host/kernel32/k32_sync.h"
#include "host/kernel32/k32_thread.h"
#include "tests/guest/kit.h"

namespace recomp {

// Guest data: the section, and the import cells of EnterCriticalSection and LeaveCriticalSection.
constexpr u32 kSection = 0x00600000, kEnterIat = 0x00600020, kLeaveIat = 0x00600024;
constexpr u32 kLockUnlock = 0x401000, kReturnParam = 0x401100;

// push kSection; call [Enter]; push kSection; call [Leave]; ret
u32 f_401000(Ctx* c) {
  kit::Regs r(c);
  r.push(kSection);
  kit::call_indirect(r, 0x40100B, r.ld32(kEnterIat));
  r.push(kSection);
  kit::call_indirect(r, 0x401016, r.ld32(kLeaveIat));
  return kit::ret(r);
}

// mov eax, [esp+4]; ret 4
u32 f_401100(Ctx* c) {
  kit::Regs r(c);
  r.eax = r.ld32(r.esp + 4);
  return kit::ret(r, 4);
}

extern const TableRow table[] = {{kLockUnlock, f_401000}, {kReturnParam, f_401100}};
extern const u32 table_size = 2;
extern const ResumeRow resume_table[1] = {{0, nullptr}};
extern const u32 resume_size = 0;

}  // namespace recomp

namespace {

using qelt::host::g_host;

u32 call(qelt::cpu::Thread& t, const char* name, std::initializer_list<u32> args) {
  return t.call_n(g_host->import_stub("kernel32.dll", name), args.begin(), args.size()).value;
}

// A Host with the synchronisation functions and a section ready for kLockUnlock.
struct Process {
  Process() : host(std::make_unique<qelt::host::Host>()) {
    g_host = host.get();
    qelt::host::init_k32_sync();
    qelt::cpu::Thread t(*g_host, 0x10000);
    call(t, "InitializeCriticalSection", {recomp::kSection});
    recomp::st32(t.ctx, recomp::kEnterIat, g_host->import_stub("kernel32.dll", "EnterCriticalSection"));
    recomp::st32(t.ctx, recomp::kLeaveIat, g_host->import_stub("kernel32.dll", "LeaveCriticalSection"));
  }
  ~Process() { g_host = nullptr; }
  std::unique_ptr<qelt::host::Host> host;
};

void BM_UncontendedEnterLeave(benchmark::State& state) {
  Process p;
  qelt::cpu::Thread t(*g_host, 0x10000);
  for (auto _ : state) t.call_n(recomp::kLockUnlock, nullptr, 0);
}
BENCHMARK(BM_UncontendedEnterLeave);

// Both guest threads enter and leave the one section in a loop; the time is per pair of Enter and Leave.
void BM_ContendedEnterLeave(benchmark::State& state) {
  Process p;
  std::atomic<bool> stop{false};
  std::thread partner([&] {
    qelt::cpu::Thread t(*g_host, 0x10000);
    while (!stop.load(std::memory_order_relaxed)) t.call_n(recomp::kLockUnlock, nullptr, 0);
  });
  qelt::cpu::Thread t(*g_host, 0x10000);
  for (auto _ : state) t.call_n(recomp::kLockUnlock, nullptr, 0);
  stop = true;
  partner.join();
}
BENCHMARK(BM_ContendedEnterLeave)->UseRealTime();

// CreateThread, WaitForSingleObject and CloseHandle of a thread whose start routine returns at once. Every
// record (and its host thread) stays for the life of the process, so the run is bounded.
void BM_CreateThreadToEnd(benchmark::State& state) {
  Process p;
  qelt::cpu::Thread t(*g_host, 0x10000);
  for (auto _ : state) {
    u32 h = call(t, "CreateThread", {0, 0, recomp::kReturnParam, 1, 0, 0});
    call(t, "WaitForSingleObject", {h, qelt::host::kInfinite});
    call(t, "CloseHandle", {h});
  }
  std::lock_guard lock(g_host->wait_mu);
  for (auto& rec : g_host->host_threads) rec->host_thread->join();
}
BENCHMARK(BM_CreateThreadToEnd)->Iterations(2000)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
