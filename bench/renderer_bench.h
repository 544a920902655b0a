// What the renderer benchmarks share: a 64x64 device, the wait for the GPU, and the GPU layer's own upload
// as the baseline.
#pragma once
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "d3d9metal/device.h"
#include "d3d9metal/renderer_settings.h"

namespace renderer_bench {

using namespace d3d9metal;

// A device with a 64x64 back buffer, or null with the benchmark marked as skipped.
inline IDirect3DDevice9* OpenDevice(benchmark::State& state) {
  SetCacheDir("/tmp/d3d9metal-bench-cache");
  D3DPRESENT_PARAMETERS pp{};
  pp.BackBufferWidth = pp.BackBufferHeight = 64;
  IDirect3DDevice9* device = nullptr;
  if (DeviceCreate(nullptr, 0, D3DDEVTYPE_HAL, nullptr, 0, &pp, &device) != D3D_OK) {
    state.SkipWithError("no device");
    return nullptr;
  }
  return device;
}

// Commits an empty command buffer and waits for it, so that earlier work has reached the GPU.
inline void WaitForGpu(plat::gpu::CommandQueue& queue) {
  auto cb = queue.commandBuffer();
  cb->commit();
  cb->waitUntilCompleted();
}

// replaceRegion of `bytes` into a size x size BGRA8 texture, waiting for the GPU after each.
inline void LayerReplaceRegion(benchmark::State& state, UINT size, const std::vector<uint8_t>& bytes) {
  auto device = plat::gpu::CreateSystemDefaultDevice();
  auto queue = device->newCommandQueue();
  plat::gpu::TextureDescriptor d;
  d.pixelFormat = plat::gpu::PixelFormat::BGRA8Unorm;
  d.width = d.height = size;
  d.usage = plat::gpu::TextureUsageShaderRead | plat::gpu::TextureUsagePixelFormatView;
  auto texture = device->newTextureWithDescriptor(d);
  for (auto _ : state) {
    texture->replaceRegion(plat::gpu::RegionMake2D(0, 0, size, size), 0, bytes.data(), size * 4);
    WaitForGpu(*queue);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
}

}  // namespace renderer_bench
