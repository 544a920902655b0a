// A frame's state setter calls (2,000 mixed SetRenderState, SetTexture, SetStreamSource and 4-register
// SetVertexShaderConstantF, mostly unchanged values) against the same stores into plain arrays, each under
// one uncontended lock of a recursive mutex.
#include <benchmark/benchmark.h>

#include <cstring>
#include <mutex>

#include "bench/renderer_bench.h"
#include "d3d9metal/device.h"

namespace {

using namespace d3d9metal;

// Counts single calls; each pass of the loops makes four, so there are 500 passes.
constexpr int kCalls = 2000;

void BM_DeviceSetters(benchmark::State& state) {
  IDirect3DDevice9* device = renderer_bench::OpenDevice(state);
  if (!device) return;
  IDirect3DTexture9* textures[2] = {};
  IDirect3DVertexBuffer9* vb = nullptr;
  for (auto*& t : textures) device->CreateTexture(4, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &t, nullptr);
  device->CreateVertexBuffer(256, 0, 0, D3DPOOL_DEFAULT, &vb, nullptr);
  const float constants[16] = {1, 2, 3, 4};
  for (auto _ : state) {
    for (int i = 0; i < kCalls; i += 4) {
      // The value is 0 on every 16th pass and 1 on the others, so it changes at i = 0 and i = 4,
      // then at 64 and 68.
      device->SetRenderState(D3DRS_ZENABLE, (i % 64) == 0 ? 0 : 1);
      // i is a multiple of 4, so only stages 0 and 4 are used. The comparison is the array index:
      // textures[1] when i is a multiple of 128, which falls on stage 0, and otherwise
      // textures[0].
      device->SetTexture(i % 8, textures[(i % 128) == 0]);
      device->SetStreamSource(0, vb, 0, 32);
      // The start register is at most 196, so four registers end at 199, within the 256 available.
      device->SetVertexShaderConstantF(i % 200, constants, 4);
    }
  }
  state.SetItemsProcessed(state.iterations() * kCalls);
  for (auto* t : textures) t->Release();
  vb->Release();
  device->Release();
}
BENCHMARK(BM_DeviceSetters)->Unit(benchmark::kMicrosecond);

// The same stores and comparisons into plain arrays.
void BM_PlainArrayStores(benchmark::State& state) {
  static std::recursive_mutex mu;
  static uint32_t rs[256], dirty;
  static void* textures[20];
  static void* streams[16];
  static uint32_t offsets[16], strides[16];
  static float vsF[256][4];
  static const float constants[4][4] = {};
  int a = 0, b = 0, vb = 0;
  for (auto _ : state) {
    for (int i = 0; i < kCalls; i += 4) {
      {
        std::lock_guard lock(mu);
        const uint32_t v = (i % 64) == 0 ? 0 : 1;
        // Here and for the textures, the dirty bit is set only when the value differs; the stream
        // and constant stores below mark it each time.
        if (rs[7] != v) {
          rs[7] = v;
          dirty |= 2;
        }
      }
      {
        std::lock_guard lock(mu);
        // The addresses of two locals serve as distinct pointer values and are never dereferenced.
        void* t = (i % 128) == 0 ? &a : &b;
        if (textures[i % 8] != t) {
          textures[i % 8] = t;
          dirty |= 0x20;
        }
      }
      {
        std::lock_guard lock(mu);
        streams[0] = &vb;
        offsets[0] = 0;
        strides[0] = 32;
        dirty |= 0x40;
      }
      {
        std::lock_guard lock(mu);
        // Copies 64 bytes, which is four rows of vsF.
        std::memcpy(vsF[i % 200], constants, sizeof constants);
        dirty |= 8;
      }
    }
    // These keep the compiler from dropping stores whose results nothing else reads.
    benchmark::DoNotOptimize(dirty);
    benchmark::DoNotOptimize(streams);
    benchmark::DoNotOptimize(offsets);
    benchmark::DoNotOptimize(strides);
    benchmark::DoNotOptimize(vsF);
  }
  state.SetItemsProcessed(state.iterations() * kCalls);
}
BENCHMARK(BM_PlainArrayStores)->Unit(benchmark::kMicrosecond);

}  // namespace
