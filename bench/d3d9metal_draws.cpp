// 10,000 identical DrawPrimitive calls of a small triangle in one pass (after the first nothing is dirty, so no
// encoder state is sent) with a flush and wait, against the same glDrawArrays loop and glFinish on a context
// of the benchmark's own; both draw once before, so shader compilation is not timed. One run each; compare the
// time per draw.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "bench/gl_draw_loop.h"
#include "bench/renderer_bench.h"
#include "d3d9metal/common.h"
#include "shader_asm.h"

namespace {

using namespace d3d9metal;

constexpr int kDraws = 10000;
// A triangle over a few pixels near the top left.
const float kTriangle[6] = {-1, 1, -0.9f, 1, -1, 0.9f};

void BM_DrawPrimitive(benchmark::State& state) {
  auto* device = static_cast<Device*>(renderer_bench::OpenDevice(state));
  if (!device) return;
  const std::vector<u32> vs = testing::AssembleShader(
      "vs_3_0\ndcl_position v0\ndcl_position o0\nmov o0, v0");
  const std::vector<u32> ps = testing::AssembleShader("ps_3_0\ndef c0, 1, 0.5, 0.25, 1\nmov oC0, c0");
  IDirect3DVertexShader9* vertex = nullptr;
  IDirect3DPixelShader9* pixel = nullptr;
  device->CreateVertexShader(vs.data(), &vertex);
  device->CreatePixelShader(ps.data(), &pixel);
  const D3DVERTEXELEMENT9 elements[] = {{0, 0, D3DDECLTYPE_FLOAT2, 0, D3DDECLUSAGE_POSITION, 0},
                                        {0xFF, 0, D3DDECLTYPE_UNUSED, 0, 0, 0}};
  IDirect3DVertexDeclaration9* decl = nullptr;
  device->CreateVertexDeclaration(elements, &decl);
  IDirect3DVertexBuffer9* vb = nullptr;
  device->CreateVertexBuffer(sizeof kTriangle, D3DUSAGE_WRITEONLY, 0, D3DPOOL_DEFAULT, &vb, nullptr);
  void* p = nullptr;
  vb->Lock(0, 0, &p, 0);
  std::memcpy(p, kTriangle, sizeof kTriangle);
  vb->Unlock();
  device->SetVertexShader(vertex);
  device->SetPixelShader(pixel);
  device->SetVertexDeclaration(decl);
  device->SetStreamSource(0, vb, 0, 8);
  device->SetRenderState(D3DRS_ZENABLE, 0);
  // One frame first: the pipeline is made and the driver has compiled its shaders before the timed frame.
  device->DrawPrimitive(D3DPT_TRIANGLELIST, 0, 1);
  device->flushCommandBuffer(true);
  const u64 before = gStats.draws.load();
  for (auto _ : state) {
    device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1.0f, 0);
    for (int i = 0; i < kDraws; i++) device->DrawPrimitive(D3DPT_TRIANGLELIST, 0, 1);
    device->flushCommandBuffer(true);
  }
  if (gStats.draws.load() - before != static_cast<u64>(state.iterations()) * kDraws) state.SkipWithError("draws skipped");
  state.SetItemsProcessed(state.iterations() * kDraws);
  device->SetStreamSource(0, nullptr, 0, 0);
  vb->Release();
  decl->Release();
  vertex->Release();
  pixel->Release();
  device->Release();
}
BENCHMARK(BM_DrawPrimitive)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

void BM_GlDrawArraysLoop(benchmark::State& state) { GlDrawArraysLoop(state, kDraws, 64, kTriangle, true); }
BENCHMARK(BM_GlDrawArraysLoop)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

}  // namespace
