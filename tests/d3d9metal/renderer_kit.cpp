/*
 * Test support that replaces the renderer's process-wide hooks (host allocator, presentation
 * clock, window resolver) through objects that install them when constructed and put the defaults
 * back when destroyed. The allocator and clock keep their state in globals under a mutex, so two
 * of a kind must not be alive at once. The fixtures build devices on a private cache folder and
 * compare the count of validation errors at the end with the one at the start. The read functions
 * flush a device's work, then copy a texture into a buffer the test can inspect.
 */
#include "renderer_kit.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "d3d9metal/formats.h"
#include "d3d9metal/frame_pacing.h"
#include "d3d9metal/host_memory.h"
#include "d3d9metal/renderer_settings.h"
#include "d3d9metal/surface.h"

namespace renderer_test {

namespace {

// Frees come from the GPU thread too.
std::mutex gHookMutex;
bool gRefuse = false;
std::vector<HookAllocator::Block> gAllocations;
std::vector<void*> gFrees;

void* Allocate(size_t size, size_t alignment) {
  std::lock_guard lock(gHookMutex);
  if (gRefuse) return nullptr;
  // aligned_alloc wants a multiple of the alignment: 100 bytes at 64 become 128, and 0 bytes count
  // as 1 and become 64. The block records the size asked for, so owns() rejects the padding.
  const size_t rounded = (std::max<size_t>(size, 1) + alignment - 1) / alignment * alignment;
  void* p = std::aligned_alloc(alignment, rounded);
  std::memset(p, 0xCD, rounded);
  gAllocations.push_back({p, size, alignment, false});
  return p;
}

void Free(void* p) {
  std::lock_guard lock(gHookMutex);
  gFrees.push_back(p);
  // An address can recur after a free. Older blocks with it are already marked, so marking them
  // again changes nothing.
  for (HookAllocator::Block& b : gAllocations)
    if (b.pointer == p) b.freed = true;
  std::free(p);
}

// The fake clock's time; it only moves forward, across fake clocks too.
std::mutex gClockMutex;
u64 gClockNow = 0;
std::vector<u64> gSleeps;

}  // namespace

FakeClock::FakeClock() {
  {
    std::lock_guard lock(gClockMutex);
    gClockNow += 10'000'000'000ull;
    gSleeps.clear();
  }
  // Both functions capture this, so the destructor has to replace them before the object goes
  // away.
  gPresentClock = {[this] { return now(); },
                   [this](u64 deadline) {
                     // Called without the clock's mutex, so the callback may itself use now() or
                     // advance() without a deadlock.
                     if (onSleep) onSleep(deadline);
                     std::lock_guard lock(gClockMutex);
                     gSleeps.push_back(deadline);
                     // A deadline already past leaves the time alone instead of turning it back.
                     gClockNow = std::max(gClockNow, deadline);
                   }};
}

FakeClock::~FakeClock() { gPresentClock = SystemClock(); }

u64 FakeClock::now() const {
  std::lock_guard lock(gClockMutex);
  return gClockNow;
}

void FakeClock::advance(u64 ns) {
  std::lock_guard lock(gClockMutex);
  gClockNow += ns;
}

std::vector<u64> FakeClock::sleeps() const {
  std::lock_guard lock(gClockMutex);
  return gSleeps;
}

HookAllocator::HookAllocator() {
  {
    std::lock_guard lock(gHookMutex);
    gRefuse = false;
    gAllocations.clear();
    gFrees.clear();
  }
  SetHostAllocator(Allocate, Free);
}

// Blocks from the hook should be freed before this; later frees no longer reach Free and go
// unrecorded.
HookAllocator::~HookAllocator() { SetHostAllocator(nullptr, nullptr); }

void HookAllocator::refuse(bool on) {
  std::lock_guard lock(gHookMutex);
  gRefuse = on;
}

std::vector<HookAllocator::Block> HookAllocator::allocations() const {
  std::lock_guard lock(gHookMutex);
  return gAllocations;
}

std::vector<void*> HookAllocator::frees() const {
  std::lock_guard lock(gHookMutex);
  return gFrees;
}

bool HookAllocator::owns(const void* p, size_t size) const {
  std::lock_guard lock(gHookMutex);
  const auto* at = static_cast<const char*>(p);
  for (const Block& b : gAllocations) {
    const auto* start = static_cast<const char*>(b.pointer);
    // The end is compared too: in a block of 100 bytes, offset 40 with size 60 is inside, with
    // size 61 it is not.
    if (!b.freed && at >= start && at + size <= start + b.size) return true;
  }
  return false;
}

LayerResolver::LayerResolver() {
  // The layer is read at each call, so a test may replace it after construction.
  SetWindowResolver([this](void* window) {
    asked.push_back(window);
    return layer;
  });
}

LayerResolver::~LayerResolver() { SetWindowResolver(nullptr); }

D3DPRESENT_PARAMETERS Params(UINT width, UINT height) {
  D3DPRESENT_PARAMETERS pp{};
  pp.BackBufferWidth = width;
  pp.BackBufferHeight = height;
  pp.Windowed = 1;
  pp.EnableAutoDepthStencil = 1;
  pp.AutoDepthStencilFormat = D3DFMT_D24S8;
  return pp;
}

void DeviceTest::SetUp() {
  SetCacheDir(cache.path.c_str());
  // The counter covers the whole process, so each test starts from its present value.
  errors_ = plat::gpu::test_hooks::validation_errors();
}

void DeviceTest::TearDown() {
  SetCacheDir(nullptr);
  EXPECT_EQ(plat::gpu::test_hooks::validation_errors(), errors_) << "unexpected [gpu] validation lines";
}

void OpenDeviceTest::SetUp() {
  DeviceTest::SetUp();
  Open(Params(width_, height_));
}

void OpenDeviceTest::TearDown() {
  // Released before the base class compares the count, so errors raised by the release are seen.
  if (device) device->Release();
  DeviceTest::TearDown();
}

void OpenDeviceTest::Open(D3DPRESENT_PARAMETERS pp) {
  if (device) device->Release();
  device = Create(pp);
  ASSERT_TRUE(device);
}

Device* DeviceTest::Create(D3DPRESENT_PARAMETERS& pp, HWND focus) {
  IDirect3DDevice9* device = nullptr;
  const HRESULT hr = DeviceCreate(&d3d, 0, D3DDEVTYPE_HAL, focus, 0, &pp, &device);
  EXPECT_EQ(hr, D3D_OK);
  return static_cast<Device*>(device);
}

void DeviceTest::ExpectValidation(uint64_t n, const std::function<void()>& fn) {
  const uint64_t before = plat::gpu::test_hooks::validation_errors();
  fn();
  const uint64_t printed = plat::gpu::test_hooks::validation_errors() - before;
  EXPECT_EQ(printed, n);
  // Adds what was printed, not n, so a wrong count is reported here and not again in TearDown.
  errors_ += printed;
}

std::vector<u8> ReadTexture(Device& device, const std::shared_ptr<plat::gpu::Texture>& texture, u64 level, u64 slice,
                            u64 bytesPerRow) {
  // Finishes the device's own work first, so that the copy reads the final contents.
  device.flushCommandBuffer(true);
  // Each level halves the size but not below 1: a width of 64 at level 3 is 8.
  const u64 width = std::max<u64>(1, texture->width() >> level), height = std::max<u64>(1, texture->height() >> level);
  auto buffer = device.metalDevice->newBufferWithLength(bytesPerRow * height, 0);
  auto cb = device.queue->commandBuffer();
  auto blit = cb->blitCommandEncoder();
  blit->copyFromTexture(texture, slice, level, {0, 0, 0}, {width, height, 1}, buffer, 0, bytesPerRow, 0);
  blit->endEncoding();
  cb->commit();
  cb->waitUntilCompleted();
  const auto* p = static_cast<const u8*>(buffer->contents());
  return {p, p + bytesPerRow * height};
}

void SetPendingClears(Device& device, DWORD flags, D3DCOLOR color, float z, u8 stencil) {
  // The three flags are overwritten, not merged, so a clear not named in flags is no longer
  // pending.
  device.clearPending[0] = flags & D3DCLEAR_TARGET;
  device.clearPending[1] = flags & D3DCLEAR_ZBUFFER;
  device.clearPending[2] = flags & D3DCLEAR_STENCIL;
  device.clearColor[0] = ((color >> 16) & 0xFF) / 255.0f;
  device.clearColor[1] = ((color >> 8) & 0xFF) / 255.0f;
  device.clearColor[2] = (color & 0xFF) / 255.0f;
  device.clearColor[3] = (color >> 24) / 255.0f;
  device.clearDepth = z;
  device.clearStencil = stencil;
}

std::vector<u8> ReadSurface(Device& device, IDirect3DSurface9* surface) {
  auto& s = *static_cast<SurfaceImpl*>(surface);
  const FmtInfo& fmt = *GetFmt(s.desc.Format);
  // A view has no texture of its own to read; its desc gives the size of its level, which sets the
  // pitch.
  if (s.isView) return ReadTexture(device, s.tex->texture, s.level, s.face, LevelPitch(fmt, s.desc.Width));
  return ReadTexture(device, s.texture, 0, 0, LevelPitch(fmt, s.desc.Width));
}

}  // namespace renderer_test
