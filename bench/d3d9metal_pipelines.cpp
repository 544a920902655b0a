// The pipeline lookup of an unchanged draw state (keys and map) against the hash of the same key bytes alone,
// and the cost of a miss: translated (no cache folder) or from the disk cache, compiled and linked.
#include <benchmark/benchmark.h>

#include <vector>

#include "bench/renderer_bench.h"
#include "d3d9metal/common.h"
#include "d3d9metal/pipelines.h"
#include "d3d9metal/shader_objects.h"
#include "d3d9metal/vertex_decl.h"
#include "shader_asm.h"

namespace {

using namespace d3d9metal;

constexpr char kVS[] = R"(
  vs_3_0
  dcl_position v0
  dcl_color0 v1
  dcl_texcoord0 v2
  dcl_position o0
  dcl_color0 o1
  dcl_texcoord0 o2
  dp4 o0.x, v0, c0
  dp4 o0.y, v0, c1
  dp4 o0.z, v0, c2
  dp4 o0.w, v0, c3
  mov o1, v1
  mov o2, v2
)";
constexpr char kPS[] = R"(
  ps_3_0
  dcl_color0 v0
  dcl_texcoord0 v1
  dcl_2d s0
  texld r0, v1, s0
  mul oC0, r0, v0
)";

// A device with the shaders and a declaration bound, or null with the benchmark skipped.
Device* OpenDrawState(benchmark::State& state) {
  auto* device = static_cast<Device*>(renderer_bench::OpenDevice(state));
  if (!device) return nullptr;
  const std::vector<u32> vs = testing::AssembleShader(kVS), ps = testing::AssembleShader(kPS);
  IDirect3DVertexShader9* vertex = nullptr;
  IDirect3DPixelShader9* pixel = nullptr;
  device->CreateVertexShader(vs.data(), &vertex);
  device->CreatePixelShader(ps.data(), &pixel);
  const D3DVERTEXELEMENT9 elements[] = {{0, 0, D3DDECLTYPE_FLOAT3, 0, D3DDECLUSAGE_POSITION, 0},
                                        {0, 12, D3DDECLTYPE_D3DCOLOR, 0, D3DDECLUSAGE_COLOR, 0},
                                        {0, 16, D3DDECLTYPE_FLOAT2, 0, D3DDECLUSAGE_TEXCOORD, 0},
                                        {0xFF, 0, D3DDECLTYPE_UNUSED, 0, 0, 0}};
  IDirect3DVertexDeclaration9* decl = nullptr;
  device->CreateVertexDeclaration(elements, &decl);
  device->SetVertexShader(vertex);
  device->SetPixelShader(pixel);
  device->SetVertexDeclaration(decl);
  vertex->Release();
  pixel->Release();
  decl->Release();
  return device;
}

void BM_PipelineLookup(benchmark::State& state) {
  Device* device = OpenDrawState(state);
  if (!device) return;
  PipelineMiss miss;
  u64 key = 0;
  if (!device->pipelineFor(&miss, &key)) state.SkipWithError("no pipeline");
  for (auto _ : state) {
    DrawKeys keys;
    device->drawKeys(&keys);
    auto found = device->pipelines.find(keys.pipeline);
    benchmark::DoNotOptimize(found);
  }
  device->Release();
}
BENCHMARK(BM_PipelineLookup);

// The same key functions over the same bytes, prepared beforehand.
void BM_FnvOfKeyBytes(benchmark::State& state) {
  Device* device = OpenDrawState(state);
  if (!device) return;
  DrawKeys keys;
  device->drawKeys(&keys);
  const u64 vertexHash = device->vs->hash, pixelHash = device->ps->hash;
  const std::vector<i32> links = device->linkScratch;
  PipelineKeyParts parts;
  parts.vertexKey = keys.vertex;
  parts.pixelKey = keys.pixel;
  parts.declHash = device->decl->hash;
  device->Release();
  for (auto _ : state) {
    benchmark::DoNotOptimize(VertexFunctionKey(vertexHash));
    benchmark::DoNotOptimize(PixelFunctionKey(pixelHash, true, links));
    benchmark::DoNotOptimize(PipelineKey(parts));
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_FnvOfKeyBytes);

// Every iteration a device without its functions and pipelines: from the translation (no cache folder), or from
// the files the first iteration wrote.
void PipelineMissOf(benchmark::State& state, bool fromDisk) {
  Device* device = OpenDrawState(state);
  if (!device) return;
  if (!fromDisk) SetCacheDir("");
  PipelineMiss miss;
  u64 key = 0;
  device->pipelineFor(&miss, &key);
  const u64 hits = gStats.shaderCacheHits.load();
  for (auto _ : state) {
    device->functions.clear();
    device->pipelines.clear();
    benchmark::DoNotOptimize(device->pipelineFor(&miss, &key));
  }
  state.counters["cache_hits"] =
      benchmark::Counter(static_cast<double>(gStats.shaderCacheHits.load() - hits), benchmark::Counter::kAvgIterations);
  device->Release();
}
void BM_PipelineMissTranslated(benchmark::State& state) { PipelineMissOf(state, false); }
void BM_PipelineMissFromCache(benchmark::State& state) { PipelineMissOf(state, true); }
BENCHMARK(BM_PipelineMissTranslated)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PipelineMissFromCache)->Unit(benchmark::kMicrosecond);

}  // namespace
