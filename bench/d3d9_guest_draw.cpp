// SetRenderState and a small DrawPrimitive called by translated code through the device's guest vtable (stub,
// failure wrapper, handler) against a plain import that makes the same renderer call with the same arguments.
#include <benchmark/benchmark.h>

#include <cstring>
#include <utility>

#include "cpu/thread.h"
#include "d3d9metal/device.h"
#include "d3d9metal/direct3d9.h"
#include "d3d9metal/renderer_settings.h"
#include "host/core.h"
#include "host/def.h"
#include "host/directx/d3d9_guest.h"
#include "host/kernel32/k32_mem.h"
#include "tests/guest/kit.h"

namespace recomp {

constexpr u32 kIat = 0x00600000;     // the import's stub
constexpr u32 kObject = 0x00600004;  // the device's guest object
constexpr u32 kSlot = 0x00600008;    // its vtable slot
// Holds how many words at kArgs are in use; run writes it before the loop and push_args reads it
// on each call.
constexpr u32 kArgc = 0x0060000C;
constexpr u32 kArgs = 0x00600010;    // the arguments, first first
constexpr u32 kMethodCaller = 0x401000;
constexpr u32 kImportCaller = 0x401040;

// Pushes from the last argument to the first, so that the first ends nearest the top of the stack.
// With a count of 2 it reads 0x600014, then 0x600010. A count of 0 pushes nothing, because i is
// tested before it is decremented.
void push_args(kit::Regs& r) {
  for (u32 i = r.ld32(kArgc); i-- > 0;) r.push(r.ld32(kArgs + 4 * i));
}

// push the arguments; mov ecx, [kObject]; push ecx; mov eax, [ecx]; call [eax + 4 * slot]; ret
u32 f_401000(Ctx* c) {
  kit::Regs r(c);
  push_args(r);
  // The object is pushed after the arguments, which makes it the method's first stack argument,
  // the place where a COM method expects `this`.
  r.ecx = r.ld32(kObject);
  r.push(r.ecx);
  r.eax = r.ld32(r.ecx);
  // Vtable entries are 4 bytes wide, so slot 57 is read at offset 228 and slot 81 at offset 324.
  kit::call_indirect(r, 0x401030, r.ld32(r.eax + 4 * r.ld32(kSlot)));
  return kit::ret(r);
}

// push the arguments; call [kIat]; ret
u32 f_401040(Ctx* c) {
  kit::Regs r(c);
  push_args(r);
  kit::call_indirect(r, 0x401060, r.ld32(kIat));
  return kit::ret(r);
}

// `extern` is needed because a const at namespace scope otherwise has internal linkage and other
// translation units could not link to it. table_size must be kept equal to the number of rows
// here.
extern const TableRow table[] = {{kMethodCaller, f_401000}, {kImportCaller, f_401040}};
extern const u32 table_size = 2;
// An array cannot have zero elements in C++, so there is one dummy row, and resume_size of 0 says
// that none is valid.
extern const ResumeRow resume_table[1] = {{0, nullptr}};
extern const u32 resume_size = 0;

}  // namespace recomp

namespace {

using namespace d3d9metal;
using qelt::host::g_host;

// Positions in the IDirect3DDevice9 vtable, counted from QueryInterface as 0.
constexpr u32 kSetRenderState = 57, kDrawPrimitive = 81;
constexpr u32 kPresentEvery = 1024;  // both sides present alike, so that a frame never grows without bound

// Shared by the set-up, the two import lambdas, which capture nothing, and the scene and present
// calls in run.
IDirect3DDevice9* g_device = nullptr;

struct Setup {
  Setup() {
    g_host = new qelt::host::Host;
    qelt::host::heap_create();
    qelt::host::init_d3d9_guest();
    SetCacheDir("/tmp/d3d9metal-bench-cache");
    D3DPRESENT_PARAMETERS pp{};
    pp.BackBufferWidth = pp.BackBufferHeight = 64;
    pp.Windowed = 1;
    IDirect3D9* d3d = d3d9metal::Create();
    // On failure the constructor stops here: `device` stays 0, which run turns into a skipped
    // benchmark, and neither import is defined.
    if (d3d->CreateDevice(0, D3DDEVTYPE_HAL, nullptr, 0, &pp, &g_device) != D3D_OK) return;
    device = qelt::host::wrap(g_device, "IDirect3DDevice9", 0);
    // One pre-transformed triangle in a vertex buffer on stream 0.
    IDirect3DVertexBuffer9* vb = nullptr;
    // 60 bytes are three vertices of 20 bytes each.
    g_device->CreateVertexBuffer(60, 0, 0x44, D3DPOOL_MANAGED, &vb, nullptr);
    void* bits = nullptr;
    vb->Lock(0, 0, &bits, 0);
    // Each row is x, y, z, the reciprocal w and the colour. Positions are already in pixels of the
    // 64x64 back buffer. The colour is a float 0, whose bits are all zero, so it reads as D3DCOLOR
    // 0.
    const float v[3][5] = {{8, 8, 0.5f, 1, 0}, {56, 8, 0.5f, 1, 0}, {32, 56, 0.5f, 1, 0}};
    std::memcpy(bits, v, sizeof v);
    vb->Unlock();
    g_device->SetStreamSource(0, vb, 0, 20);
    // POSITIONT float4 at 0, COLOR at 16: the renderer draws through declarations.
    const D3DVERTEXELEMENT9 elements[] = {{0, 0, D3DDECLTYPE_FLOAT4, 0, D3DDECLUSAGE_POSITIONT, 0},
                                          {0, 16, D3DDECLTYPE_D3DCOLOR, 0, D3DDECLUSAGE_COLOR, 0},
                                          {0xFF, 0, D3DDECLTYPE_UNUSED, 0, 0, 0}};
    IDirect3DVertexDeclaration9* decl = nullptr;
    g_device->CreateVertexDeclaration(elements, &decl);
    g_device->SetVertexDeclaration(decl);
    // Without culling the triangle is drawn whatever its winding.
    g_device->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    qelt::host::def("kernel32.dll", "BenchSetRenderState", [](qelt::cpu::Thread&, u32 state, u32 value) -> u32 {
      return u32(g_device->SetRenderState(D3DRENDERSTATETYPE(state), value));
    });
    qelt::host::def("kernel32.dll", "BenchDrawPrimitive", [](qelt::cpu::Thread&, u32 type, u32 start, u32 count) -> u32 {
      return u32(g_device->DrawPrimitive(D3DPRIMITIVETYPE(type), start, count));
    });
  }
  u32 device = 0;
};

// The static is built on the first call and then shared by the four benchmarks, so the device is
// created once and outside the timed loops.
Setup& setup() {
  static Setup s;
  return s;
}

// Puts the call's operands in guest memory once, then times `caller` alone. Both operand sets are
// written each time, though f_401000 reads only the object and slot, and f_401040 only the import
// stub.
void run(benchmark::State& state, recomp::Fn caller, const char* import, u32 slot, std::initializer_list<u32> args) {
  Setup& s = setup();
  if (s.device == 0) {
    state.SkipWithError("no device");
    return;
  }
  qelt::cpu::Thread t(*g_host, 0x10000);
  recomp::Ctx* c = t.ctx;
  recomp::st32(c, recomp::kIat, g_host->import_stub("kernel32.dll", import));
  recomp::st32(c, recomp::kObject, s.device);
  recomp::st32(c, recomp::kSlot, slot);
  recomp::st32(c, recomp::kArgc, u32(args.size()));
  u32 at = recomp::kArgs;
  // exchange yields the old address and moves `at` on by one word: the first argument goes to
  // 0x600010, the second to 0x600014.
  for (const u32 a : args) recomp::st32(c, std::exchange(at, at + 4), a);
  const u32 esp = c->esp;
  u32 calls = 0;
  g_device->BeginScene();
  for (auto _ : state) {
    // The caller's final ret pops this word, so each iteration has to push a new one.
    recomp::push32(c, qelt::cpu::Thread::sentinel());
    benchmark::DoNotOptimize(caller(c));
    // This runs inside the timed loop, so its cost is part of the result on both sides, once in
    // 1024 calls.
    if (++calls % kPresentEvery == 0) {
      g_device->EndScene();
      g_device->Present(nullptr, nullptr, nullptr, nullptr);
      g_device->BeginScene();
    }
  }
  g_device->EndScene();
  // One check at the end is enough for a steady imbalance: a callee that left 4 bytes behind on
  // each call would have moved esp by 4 times the number of calls.
  if (c->esp != esp) state.SkipWithError("unbalanced call");
}

void BM_SetRenderStateThroughTheVtable(benchmark::State& state) {
  run(state, recomp::f_401000, "BenchSetRenderState", kSetRenderState, {D3DRS_ZENABLE, 1});
}
BENCHMARK(BM_SetRenderStateThroughTheVtable);

void BM_SetRenderStateThroughAnImport(benchmark::State& state) {
  run(state, recomp::f_401040, "BenchSetRenderState", kSetRenderState, {D3DRS_ZENABLE, 1});
}
BENCHMARK(BM_SetRenderStateThroughAnImport);

void BM_DrawPrimitiveThroughTheVtable(benchmark::State& state) {
  run(state, recomp::f_401000, "BenchDrawPrimitive", kDrawPrimitive, {D3DPT_TRIANGLELIST, 0, 1});
}
BENCHMARK(BM_DrawPrimitiveThroughTheVtable);

void BM_DrawPrimitiveThroughAnImport(benchmark::State& state) {
  run(state, recomp::f_401040, "BenchDrawPrimitive", kDrawPrimitive, {D3DPT_TRIANGLELIST, 0, 1});
}
BENCHMARK(BM_DrawPrimitiveThroughAnImport);

}  // namespace
