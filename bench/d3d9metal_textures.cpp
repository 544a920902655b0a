// A frame's upload of a 256x256 dynamic A8R8G8B8 texture: a discarding lock, the write and the unlock, against
// the GPU layer's replaceRegion of the same bytes; each waits for an empty command buffer after it, so the
// upload has reached the GPU.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "d3d9metal/device.h"
#include "d3d9metal/renderer_settings.h"
#include "d3d9metal/texture.h"

namespace {

using namespace d3d9metal;

constexpr UINT kSize = 256;

std::vector<uint8_t> Frame() {
  std::vector<uint8_t> bytes(kSize * kSize * 4);
  for (size_t i = 0; i < bytes.size(); i++) bytes[i] = static_cast<uint8_t>(i * 7);
  return bytes;
}

void WaitForGpu(plat::gpu::CommandQueue& queue) {
  auto cb = queue.commandBuffer();
  cb->commit();
  cb->waitUntilCompleted();
}

void BM_DynamicTextureDiscardLock(benchmark::State& state) {
  SetCacheDir("/tmp/d3d9metal-bench-cache");
  D3DPRESENT_PARAMETERS pp{};
  pp.BackBufferWidth = pp.BackBufferHeight = 64;
  IDirect3DDevice9* device = nullptr;
  if (DeviceCreate(nullptr, 0, D3DDEVTYPE_HAL, nullptr, 0, &pp, &device) != D3D_OK) {
    state.SkipWithError("no device");
    return;
  }
  IDirect3DTexture9* texture = nullptr;
  device->CreateTexture(kSize, kSize, 1, D3DUSAGE_DYNAMIC, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, &texture, nullptr);
  auto& queue = *static_cast<Device*>(device)->queue;
  const std::vector<uint8_t> bytes = Frame();
  for (auto _ : state) {
    D3DLOCKED_RECT lock{};
    texture->LockRect(0, &lock, nullptr, D3DLOCK_DISCARD);
    std::memcpy(lock.pBits, bytes.data(), bytes.size());
    texture->UnlockRect(0);
    WaitForGpu(queue);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
  texture->Release();
  device->Release();
}
BENCHMARK(BM_DynamicTextureDiscardLock)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_LayerReplaceRegion(benchmark::State& state) {
  auto device = plat::gpu::CreateSystemDefaultDevice();
  auto queue = device->newCommandQueue();
  plat::gpu::TextureDescriptor d;
  d.pixelFormat = plat::gpu::PixelFormat::BGRA8Unorm;
  d.width = d.height = kSize;
  d.usage = plat::gpu::TextureUsageShaderRead | plat::gpu::TextureUsagePixelFormatView;
  auto texture = device->newTextureWithDescriptor(d);
  const std::vector<uint8_t> bytes = Frame();
  for (auto _ : state) {
    texture->replaceRegion(plat::gpu::RegionMake2D(0, 0, kSize, kSize), 0, bytes.data(), kSize * 4);
    WaitForGpu(*queue);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(BM_LayerReplaceRegion)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
