// One guest import call round trip (translated caller -> stub -> bridge -> host function with three
// arguments -> back) against a plain C++ indirect call with three arguments.
#include <benchmark/benchmark.h>

#include "cpu/thread.h"
#include "host/core.h"
#include "host/def.h"
#include "tests/guest/kit.h"

namespace recomp {

constexpr u32 kIat = 0x00600000;
constexpr u32 kCaller = 0x401000;

// push 3; push 2; push 1; call [kIat]; ret
u32 f_401000(Ctx* c) {
  kit::Regs r(c);
  r.push(3);
  r.push(2);
  r.push(1);
  kit::call_indirect(r, 0x40100E, r.ld32(kIat));
  return kit::ret(r);
}

extern const TableRow table[] = {{kCaller, f_401000}};
extern const u32 table_size = 1;
extern const ResumeRow resume_table[1] = {{0, nullptr}};
extern const u32 resume_size = 0;

}  // namespace recomp

namespace {

void BM_GuestImportCall(benchmark::State& state) {
  qelt::host::Host host;
  qelt::host::g_host = &host;
  qelt::host::def("kernel32.dll", "BenchThree", [](qelt::cpu::Thread&, unsigned a, unsigned b, unsigned c) {
    return a + b + c;
  });
  qelt::cpu::Thread t(host, 0x10000);
  recomp::Ctx* c = t.ctx;
  recomp::st32(c, recomp::kIat, host.import_stub("kernel32.dll", "BenchThree"));
  const u32 esp = c->esp;
  for (auto _ : state) {
    recomp::push32(c, qelt::cpu::Thread::sentinel());
    u32 next = recomp::f_401000(c);
    benchmark::DoNotOptimize(next);
  }
  if (c->esp != esp || c->eax != 6) state.SkipWithError("unbalanced call");
  qelt::host::g_host = nullptr;
}
BENCHMARK(BM_GuestImportCall);

__attribute__((noinline)) unsigned sum3(unsigned a, unsigned b, unsigned c) { return a + b + c; }

void BM_PlainIndirectCall(benchmark::State& state) {
  unsigned (*volatile fn)(unsigned, unsigned, unsigned) = sum3;
  for (auto _ : state) {
    unsigned r = fn(1, 2, 3);
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_PlainIndirectCall);

}  // namespace

BENCHMARK_MAIN();
