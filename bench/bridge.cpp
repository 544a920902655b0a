// One guest import call round trip (translated caller -> stub -> bridge -> host function -> back) against a
// plain C++ indirect call with as many arguments: the call site as translated code emits it (arguments and
// return address pushed, the import read from the IAT, the return checked), the same call
// written with the test kit (every register written back and reloaded), and a 12-argument function.
#include <benchmark/benchmark.h>

#include "cpu/thread.h"
#include "host/core.h"
#include "host/def.h"
#include "tests/guest/kit.h"

namespace recomp {

constexpr u32 kIat = 0x00600000;  // the IAT entry of BenchThree; BenchTwelve follows
constexpr u32 kCaller = 0x401000;
constexpr u32 kRet = 0x40100E;

// push 3; push 2; push 1; call [kIat]; ret
u32 f_401000(Ctx* c) {
  kit::Regs r(c);
  r.push(3);
  r.push(2);
  r.push(1);
  kit::call_indirect(r, kRet, r.ld32(kIat));
  return kit::ret(r);
}

extern const TableRow table[] = {{kCaller, f_401000}};
extern const u32 table_size = 1;
extern const ResumeRow resume_table[1] = {{0, nullptr}};
extern const u32 resume_size = 0;

// push n arguments (the last first); call [iat], as generated code writes it: ESP held in a local, written
// back before the call and read again after it.
template <unsigned N>
inline void import_call_site(Ctx* c, u32 iat) {
  u32 esp = c->esp;
  for (unsigned i = N; i > 0; i--) {
    esp -= 4;
    st32(c, esp, i);
  }
  esp -= 4;
  st32(c, esp, kRet);
  c->esp = esp;
  const u32 back = call_guest(c, ld32(c, iat));
  if (back != kRet) bad_return(back, kRet);
}

}  // namespace recomp

namespace {

using qelt::cpu::Thread;

// The process with BenchThree and BenchTwelve registered and bound at kIat and kIat + 4.
struct Process {
  qelt::host::Host host;
  std::unique_ptr<Thread> thread;
  recomp::Ctx* c = nullptr;
  Process() {
    qelt::host::g_host = &host;
    qelt::host::def("kernel32.dll", "BenchThree",
                    [](Thread&, unsigned a, unsigned b, unsigned c) { return a + b + c; });
    qelt::host::def("kernel32.dll", "BenchTwelve",
                    [](Thread&, unsigned a, unsigned b, unsigned c, unsigned d, unsigned e, unsigned f, unsigned g,
                       unsigned h, unsigned i, unsigned j, unsigned k, unsigned l) {
                      return a + b + c + d + e + f + g + h + i + j + k + l;
                    });
    thread = std::make_unique<Thread>(host, 0x10000);
    c = thread->ctx;
    recomp::st32(c, recomp::kIat, host.import_stub("kernel32.dll", "BenchThree"));
    recomp::st32(c, recomp::kIat + 4, host.import_stub("kernel32.dll", "BenchTwelve"));
  }
  ~Process() {
    thread.reset();
    qelt::host::g_host = nullptr;
  }
  void check(benchmark::State& state, u32 esp, u32 eax) {
    if (c->esp != esp || c->eax != eax) state.SkipWithError("unbalanced call");
  }
};

void BM_GuestImportCall(benchmark::State& state) {
  Process p;
  const u32 esp = p.c->esp;
  for (auto _ : state) recomp::import_call_site<3>(p.c, recomp::kIat);
  p.check(state, esp, 6);
}
BENCHMARK(BM_GuestImportCall);

void BM_GuestImportCallWithTheKit(benchmark::State& state) {
  Process p;
  const u32 esp = p.c->esp;
  for (auto _ : state) {
    recomp::push32(p.c, Thread::sentinel());
    u32 next = recomp::f_401000(p.c);
    benchmark::DoNotOptimize(next);
  }
  p.check(state, esp, 6);
}
BENCHMARK(BM_GuestImportCallWithTheKit);

__attribute__((noinline)) unsigned sum3(unsigned a, unsigned b, unsigned c) { return a + b + c; }

void BM_PlainIndirectCall(benchmark::State& state) {
  unsigned (*volatile fn)(unsigned, unsigned, unsigned) = sum3;
  for (auto _ : state) {
    unsigned r = fn(1, 2, 3);
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_PlainIndirectCall);

void BM_GuestImportCall12(benchmark::State& state) {
  Process p;
  const u32 esp = p.c->esp;
  for (auto _ : state) recomp::import_call_site<12>(p.c, recomp::kIat + 4);
  p.check(state, esp, 78);
}
BENCHMARK(BM_GuestImportCall12);

__attribute__((noinline)) unsigned sum12(unsigned a, unsigned b, unsigned c, unsigned d, unsigned e, unsigned f,
                                         unsigned g, unsigned h, unsigned i, unsigned j, unsigned k, unsigned l) {
  return a + b + c + d + e + f + g + h + i + j + k + l;
}

void BM_PlainIndirectCall12(benchmark::State& state) {
  unsigned (*volatile fn)(unsigned, unsigned, unsigned, unsigned, unsigned, unsigned, unsigned, unsigned, unsigned,
                          unsigned, unsigned, unsigned) = sum12;
  for (auto _ : state) {
    unsigned r = fn(1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12);
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_PlainIndirectCall12);

}  // namespace

BENCHMARK_MAIN();
