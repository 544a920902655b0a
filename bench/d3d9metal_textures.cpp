// A frame's upload of a 256x256 dynamic A8R8G8B8 texture: a discarding lock, the write and the unlock, against
// the GPU layer's replaceRegion of the same bytes; each waits for an empty command buffer after it, so the
// upload has reached the GPU.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "bench/renderer_bench.h"
#include "d3d9metal/device.h"
#include "d3d9metal/texture.h"

namespace {

using namespace d3d9metal;

constexpr UINT kSize = 256;

std::vector<uint8_t> Frame() {
  std::vector<uint8_t> bytes(kSize * kSize * 4);
  for (size_t i = 0; i < bytes.size(); i++) bytes[i] = static_cast<uint8_t>(i * 7);
  return bytes;
}

void BM_DynamicTextureDiscardLock(benchmark::State& state) {
  IDirect3DDevice9* device = renderer_bench::OpenDevice(state);
  if (!device) return;
  IDirect3DTexture9* texture = nullptr;
  device->CreateTexture(kSize, kSize, 1, D3DUSAGE_DYNAMIC, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, &texture, nullptr);
  auto& queue = *static_cast<Device*>(device)->queue;
  const std::vector<uint8_t> bytes = Frame();
  for (auto _ : state) {
    D3DLOCKED_RECT lock{};
    texture->LockRect(0, &lock, nullptr, D3DLOCK_DISCARD);
    std::memcpy(lock.pBits, bytes.data(), bytes.size());
    texture->UnlockRect(0);
    renderer_bench::WaitForGpu(queue);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
  texture->Release();
  device->Release();
}
BENCHMARK(BM_DynamicTextureDiscardLock)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_LayerReplaceRegion(benchmark::State& state) { renderer_bench::LayerReplaceRegion(state, kSize, Frame()); }
BENCHMARK(BM_LayerReplaceRegion)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
