// Helpers for the renderer's device tests: an allocator hook standing in for guest memory, a resolver that
// answers one headless layer, a fake presentation clock, a counted Direct3D 9 object, and a fixture that makes
// devices on them.
#pragma once
#include <gtest/gtest.h>

#include <cstddef>
#include <functional>
#include <memory>
#include <vector>

#include "d3d9metal/d3d9_stubs.h"
#include "d3d9metal/device.h"
#include "plat/gpu.h"
#include "recomp/types.h"
#include "tests/fixtures/temp_dir.h"

namespace renderer_test {

using namespace d3d9metal;

// Installs allocator hooks for its lifetime: aligned blocks, every allocation and free recorded. Blocks are
// filled with 0xCD so that a missing zero fill shows.
class HookAllocator {
 public:
  HookAllocator();
  ~HookAllocator();
  HookAllocator(const HookAllocator&) = delete;
  HookAllocator& operator=(const HookAllocator&) = delete;

  struct Block {
    void* pointer;
    size_t size;
    size_t alignment;
    bool freed;
  };
  // The next allocations give null while set.
  void refuse(bool on);
  std::vector<Block> allocations() const;
  std::vector<void*> frees() const;
  // Whether [p, p + size) lies inside a block not yet freed.
  bool owns(const void* p, size_t size = 1) const;
};

// Answers one headless layer for every window and records the windows asked for.
class LayerResolver {
 public:
  LayerResolver();
  ~LayerResolver();
  std::shared_ptr<plat::gpu::MetalLayer> layer = plat::gpu::MetalLayer::layer();
  std::vector<void*> asked;
};

// An IDirect3D9 that only counts references.
class CountedD3D final : public Stub_IDirect3D9 {
 public:
  ULONG AddRef() override { return ++refs; }
  ULONG Release() override { return --refs; }
  ULONG refs = 1;
};

// Installs a fake presentation clock for its lifetime: it stands still until advanced, and a sleep moves it to
// the deadline. Each starts ten seconds past where the last one stopped, so that the process-wide pacing state
// earlier tests left behind lies far in its past.
class FakeClock {
 public:
  FakeClock();
  ~FakeClock();
  FakeClock(const FakeClock&) = delete;
  FakeClock& operator=(const FakeClock&) = delete;
  u64 now() const;
  void advance(u64 ns);
  // The deadlines slept until, in order.
  std::vector<u64> sleeps() const;
  // Runs at each sleep, before the clock moves (on the sleeping thread).
  std::function<void(u64 deadline)> onSleep;
};

// Present parameters of a windowed device with an automatic depth surface.
D3DPRESENT_PARAMETERS Params(UINT width, UINT height);

// A level and slice of a texture (private storage too), rows bytesPerRow apart, once the device's open work
// has finished.
std::vector<u8> ReadTexture(Device& device, const std::shared_ptr<plat::gpu::Texture>& texture, u64 level, u64 slice,
                            u64 bytesPerRow);

// Sets the pending clears a full-target Clear leaves (flags D3DCLEAR_*, colour as A8R8G8B8).
void SetPendingClears(Device& device, DWORD flags, D3DCOLOR color, float z, u8 stencil);
// The pixels of a surface's texture (a level view's level and face), as ReadTexture gives them.
std::vector<u8> ReadSurface(Device& device, IDirect3DSurface9* surface);

// Devices on a cache folder of their own; each test fails on an unexpected "[gpu] " line.
class DeviceTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  // A new device of pp (written back), or null with a test failure.
  Device* Create(D3DPRESENT_PARAMETERS& pp, HWND focus = nullptr);
  // Runs fn, which must print exactly n "[gpu] " validation lines.
  void ExpectValidation(uint64_t n, const std::function<void()>& fn);

  TempDir cache;
  CountedD3D d3d;

 private:
  uint64_t errors_ = 0;
};

// A DeviceTest with one device of the given size open for each test; Open replaces it.
class OpenDeviceTest : public DeviceTest {
 protected:
  explicit OpenDeviceTest(UINT width = 64, UINT height = 64) : width_(width), height_(height) {}
  void SetUp() override;
  void TearDown() override;
  void Open(D3DPRESENT_PARAMETERS pp);

  Device* device = nullptr;

 private:
  UINT width_, height_;
};

}  // namespace renderer_test
