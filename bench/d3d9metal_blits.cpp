// UpdateTexture of a 1024x1024 A8R8G8B8 level from system memory into a default-pool texture, against the GPU
// layer's replaceRegion of the same bytes; each waits for an empty command buffer after it, so the copy has
// reached the GPU.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "bench/renderer_bench.h"
#include "d3d9metal/device.h"

namespace {

using namespace d3d9metal;

constexpr UINT kSize = 1024;

void Pattern(void* bytes, size_t length) {
  auto* p = static_cast<uint8_t*>(bytes);
  for (size_t i = 0; i < length; i++) p[i] = static_cast<uint8_t>(i * 7);
}

void BM_UpdateTexture(benchmark::State& state) {
  IDirect3DDevice9* device = renderer_bench::OpenDevice(state);
  if (!device) return;
  IDirect3DTexture9* source = nullptr;
  IDirect3DTexture9* dest = nullptr;
  device->CreateTexture(kSize, kSize, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM, &source, nullptr);
  device->CreateTexture(kSize, kSize, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, &dest, nullptr);
  D3DLOCKED_RECT lock{};
  source->LockRect(0, &lock, nullptr, 0);
  Pattern(lock.pBits, size_t{kSize} * kSize * 4);
  source->UnlockRect(0);
  auto& queue = *static_cast<Device*>(device)->queue;
  for (auto _ : state) {
    device->UpdateTexture(source, dest);
    renderer_bench::WaitForGpu(queue);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kSize * kSize * 4));
  dest->Release();
  source->Release();
  device->Release();
}
BENCHMARK(BM_UpdateTexture)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_LayerReplaceRegion(benchmark::State& state) {
  std::vector<uint8_t> bytes(size_t{kSize} * kSize * 4);
  Pattern(bytes.data(), bytes.size());
  renderer_bench::LayerReplaceRegion(state, kSize, bytes);
}
BENCHMARK(BM_LayerReplaceRegion)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
