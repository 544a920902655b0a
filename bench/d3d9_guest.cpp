// A guest call of a trivial Direct3D 9 method handler (through the guest object's vtable and the failure
// wrapper) against a guest call of a plain import with the same argument and the same body.
#include <benchmark/benchmark.h>

#include "cpu/thread.h"
#include "d3d9metal/d3d9_stubs.h"
#include "host/core.h"
#include "host/def.h"
#include "host/directx/d3d9_guest.h"
#include "host/kernel32/k32_mem.h"

namespace recomp {
constexpr u32 kSlotOffset = 16;
}  // namespace recomp
#include "bench/method_call_guest.h"

namespace {

using qelt::host::g_host;

class Query final : public d3d9metal::Stub_IDirect3DQuery9 {
 public:
  d3d9metal::ULONG AddRef() override { return 2; }
  d3d9metal::ULONG Release() override { return 1; }
};

// A trivial body: the u32 at `this` + 4 (the guest object's count).
u32 trivial(qelt::cpu::Thread& t, u32 self) { return *reinterpret_cast<u32*>(t.mem + u64(self) + 4); }

struct Setup {
  Setup() {
    g_host = new qelt::host::Host;
    qelt::host::heap_create();
    // A lambda, as the handlers are.
    qelt::host::g_handlers["IDirect3DQuery9::GetType"] = [](qelt::cpu::Thread& t, u32 self) {
      return trivial(t, self);
    };
    static Query query;
    object = qelt::host::wrap(&query, "IDirect3DQuery9", 0);
    qelt::host::def("kernel32.dll", "BenchTrivial", [](qelt::cpu::Thread& t, unsigned self) -> unsigned {
      return trivial(t, self);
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
  if (!recomp::run_method_calls(state, caller, t, g_host->import_stub("kernel32.dll", "BenchTrivial"), s.object) ||
      t.ctx->eax != 1)
    state.SkipWithError("unbalanced call");
}

void BM_D3d9TrivialMethod(benchmark::State& state) { run(state, recomp::f_401000); }
BENCHMARK(BM_D3d9TrivialMethod);

void BM_ImportSameBody(benchmark::State& state) { run(state, recomp::f_401020); }
BENCHMARK(BM_ImportSameBody);

}  // namespace

BENCHMARK_MAIN();
