// A guest call of a COM method (the default AddRef, through the object's vtable) against a guest call of a
// plain import doing the same atomic add on the same guest word.
#include <benchmark/benchmark.h>

#include <atomic>

#include "cpu/thread.h"
#include "host/core.h"
#include "host/def.h"
#include "host/directx/com.h"
#include "host/kernel32/k32_mem.h"

namespace recomp {
constexpr u32 kSlotOffset = 4;
}  // namespace recomp
#include "bench/method_call_guest.h"

namespace {

using qelt::host::g_host;

// One Host for both benchmarks: interfaces and the guest heap live as long as the process.
struct Setup {
  Setup() {
    g_host = new qelt::host::Host;
    qelt::host::heap_create();
    static qelt::host::ComIface iface("IBench", {{"QueryInterface", 2, {}}, {"AddRef", 0, {}}, {"Release", 0, {}}}, {});
    object = qelt::host::com_new(iface, nullptr, {});
    qelt::host::def("kernel32.dll", "BenchAddRef", [](qelt::cpu::Thread& t, unsigned self) -> unsigned {
      return std::atomic_ref<u32>(*reinterpret_cast<u32*>(t.mem + u64(self) + 4)).fetch_add(1) + 1;
    });
  }
  u32 object;
};

Setup& setup() {
  static Setup s;
  return s;
}

void run(benchmark::State& state, recomp::Fn caller) {
  Setup& s = setup();
  qelt::cpu::Thread t(*g_host, 0x10000);
  const u32 before = recomp::ld32(t.ctx, s.object + 4);
  if (!recomp::run_method_calls(state, caller, t, g_host->import_stub("kernel32.dll", "BenchAddRef"), s.object) ||
      t.ctx->eax != before + state.iterations())
    state.SkipWithError("unbalanced call");
}

void BM_ComAddRef(benchmark::State& state) { run(state, recomp::f_401000); }
BENCHMARK(BM_ComAddRef);

void BM_ImportAtomicAdd(benchmark::State& state) { run(state, recomp::f_401020); }
BENCHMARK(BM_ImportAtomicAdd);

}  // namespace

BENCHMARK_MAIN();
