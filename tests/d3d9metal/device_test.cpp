// Device creation on a headless layer, the back buffer and default state, frames, Reset and destruction.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "d3d9metal/common.h"
#include "d3d9metal/renderer_settings.h"
#include "d3d9metal/surface.h"
#include "renderer_kit.h"
#include "tests/fixtures/stderr_lines.h"

namespace renderer_test {
namespace {

using plat::gpu::PixelFormat;

// Turns a plain number into a window handle. The tests pass it in and compare it with the handles
// the resolver recorded or the creation parameters report; nothing here reads through it.
HWND Window(uintptr_t handle) { return reinterpret_cast<HWND>(handle); }

// With both sizes zero and a layer that has no drawable size yet, creation has to fall back to
// 640x480, give that size to the layer and write every resolved value back into pp: the unknown
// format becomes A8R8G8B8 and the buffer count of 0 becomes 1.
TEST_F(DeviceTest, ZeroSizeTakesTheLayersDrawableOr640x480) {
  LayerResolver resolver;
  D3DPRESENT_PARAMETERS pp = Params(0, 0);
  pp.hDeviceWindow = Window(0x10020);
  pp.BackBufferFormat = D3DFMT_UNKNOWN;
  pp.BackBufferCount = 0;
  Device* device = Create(pp);
  ASSERT_TRUE(device);
  double width = 0, height = 0;
  resolver.layer->drawableSize(&width, &height);
  EXPECT_EQ(width, 640);
  EXPECT_EQ(height, 480);
  EXPECT_EQ(resolver.layer->device(), device->metalDevice);
  EXPECT_EQ(resolver.layer->pixelFormat(), PixelFormat::BGRA8Unorm);
  EXPECT_FALSE(resolver.layer->framebufferOnly());
  EXPECT_TRUE(resolver.layer->displaySyncEnabled());
  EXPECT_EQ(device->layer, resolver.layer);
  EXPECT_EQ(pp.BackBufferWidth, 640u);
  EXPECT_EQ(pp.BackBufferHeight, 480u);
  EXPECT_EQ(pp.BackBufferFormat, D3DFMT_A8R8G8B8);
  EXPECT_EQ(pp.BackBufferCount, 1u);
  // Comparing the whole list checks the number of lookups as well as the handle, so a second call
  // to the resolver would fail here.
  EXPECT_EQ(resolver.asked, std::vector<void*>{Window(0x10020)});
  device->Release();
}

// The drawable's fractions are dropped, not rounded: 800.7 by 600.2 must give 800 by 600, where
// rounding would make the width 801.
TEST_F(DeviceTest, AZeroSizeFollowsADrawableTheLayerHas) {
  LayerResolver resolver;
  resolver.layer->setDrawableSize(800.7, 600.2);
  // The vsync setting lives outside the device, so it is off just around creation and put back
  // before an assertion can leave the test. The layer must still report false afterwards, which
  // shows that the value is taken when the device is made.
  SetVsync(false);
  D3DPRESENT_PARAMETERS pp = Params(0, 0);
  Device* device = Create(pp);
  SetVsync(true);
  ASSERT_TRUE(device);
  EXPECT_EQ(pp.BackBufferWidth, 800u);
  EXPECT_EQ(pp.BackBufferHeight, 600u);
  EXPECT_FALSE(resolver.layer->displaySyncEnabled());
  device->Release();
}

TEST_F(DeviceTest, ANullDeviceWindowAsksForTheFocusWindow) {
  LayerResolver resolver;
  D3DPRESENT_PARAMETERS pp = Params(320, 200);
  // The focus window goes in as a separate argument, and with no device window in pp it is the
  // handle the resolver must be asked for. GetCreationParameters has to return the same handle
  // later.
  Device* device = Create(pp, Window(0x10024));
  ASSERT_TRUE(device);
  EXPECT_EQ(resolver.asked, std::vector<void*>{Window(0x10024)});
  // A size given sets the drawable of a layer that has none.
  double width = 0, height = 0;
  resolver.layer->drawableSize(&width, &height);
  EXPECT_EQ(width, 320);
  EXPECT_EQ(height, 200);
  D3DDEVICE_CREATION_PARAMETERS creation{};
  EXPECT_EQ(device->GetCreationParameters(&creation), D3D_OK);
  EXPECT_EQ(creation.DeviceType, D3DDEVTYPE_HAL);
  EXPECT_EQ(creation.hFocusWindow, Window(0x10024));
  device->Release();
}

// No resolver is installed in this test, so the device runs without a layer, and the zero size
// still has to resolve to something usable.
TEST_F(DeviceTest, WithoutAResolverNoLayerAnd640x480) {
  D3DPRESENT_PARAMETERS pp = Params(0, 0);
  Device* device = Create(pp);
  ASSERT_TRUE(device);
  EXPECT_EQ(device->layer, nullptr);
  EXPECT_EQ(pp.BackBufferWidth, 640u);
  EXPECT_EQ(pp.BackBufferHeight, 480u);
  device->Release();
}

// Checks what a 256x128 device owns: the back buffer with its references, description and texture,
// then the automatic depth surface and the bindings made from both. A second device without
// automatic depth covers the other branch.
TEST_F(DeviceTest, BackBufferAndDepthSurface) {
  D3DPRESENT_PARAMETERS pp = Params(256, 128);
  pp.BackBufferFormat = D3DFMT_X8R8G8B8;
  Device* device = Create(pp);
  ASSERT_TRUE(device);
  IDirect3DSurface9* back = nullptr;
  ASSERT_EQ(device->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &back), D3D_OK);
  EXPECT_EQ(back, device->backBuffer);
  // The device, render target 0 and this caller hold it.
  EXPECT_EQ(device->backBuffer->refs.load(), 3);
  D3DSURFACE_DESC desc{};
  ASSERT_EQ(back->GetDesc(&desc), D3D_OK);
  // X8R8G8B8 was requested, but the surface describes itself as A8R8G8B8, which matches the BGRA8
  // texture checked further down.
  EXPECT_EQ(desc.Format, D3DFMT_A8R8G8B8);
  EXPECT_EQ(desc.Usage, D3DUSAGE_RENDERTARGET);
  EXPECT_EQ(desc.Pool, D3DPOOL_DEFAULT);
  EXPECT_EQ(desc.Width, 256u);
  EXPECT_EQ(desc.Height, 128u);
  void* container = nullptr;
  EXPECT_EQ(back->GetContainer(IID{}, &container), D3DERR_INVALIDCALL);
  IDirect3DDevice9* owner = nullptr;
  ASSERT_EQ(back->GetDevice(&owner), D3D_OK);
  EXPECT_EQ(owner, device);
  // GetDevice adds a reference, and this Release gives it back. A result of 1 shows that the
  // test's own reference is the one left, so neither the surface nor the render target slot keeps
  // the device alive.
  EXPECT_EQ(owner->Release(), 1u);
  back->Release();

  const auto& color = device->backBuffer->texture;
  ASSERT_TRUE(color);
  EXPECT_EQ(color->pixelFormat(), PixelFormat::BGRA8Unorm);
  EXPECT_EQ(color->storageMode(), plat::gpu::StorageMode::Private);
  EXPECT_EQ(color->usage(), plat::gpu::TextureUsageShaderRead | plat::gpu::TextureUsageRenderTarget);
  // Without multisampling there is no second texture: drawing goes straight to the single-sampled
  // one.
  EXPECT_EQ(device->backBuffer->msaaTexture, nullptr);
  ASSERT_TRUE(device->autoDepth && device->autoDepth->texture);
  EXPECT_TRUE(device->autoDepth->isDepth);
  // The description reports D24S8 while the texture behind it is Depth32Float_Stencil8, so code
  // that needs the real layout must ask the texture and not the description.
  EXPECT_EQ(device->autoDepth->desc.Format, D3DFMT_D24S8);
  EXPECT_EQ(device->autoDepth->desc.Usage, D3DUSAGE_DEPTHSTENCIL);
  EXPECT_EQ(device->autoDepth->texture->pixelFormat(), PixelFormat::Depth32Float_Stencil8);
  EXPECT_EQ(device->renderTargets[0], device->backBuffer);
  EXPECT_EQ(device->depthStencil, device->autoDepth);
  // Viewport and scissor start out covering the whole target, here 256x128, so the scissor's right
  // and bottom equal the width and height.
  EXPECT_EQ(device->viewport.Width, 256u);
  EXPECT_EQ(device->viewport.MaxZ, 1.0f);
  EXPECT_EQ(device->scissor.right, 256);
  EXPECT_EQ(device->scissor.bottom, 128);
  device->Release();

  pp = Params(64, 64);
  pp.EnableAutoDepthStencil = 0;
  device = Create(pp);
  ASSERT_TRUE(device);
  EXPECT_EQ(device->autoDepth, nullptr);
  EXPECT_EQ(device->depthStencil, nullptr);
  // The default of ZENABLE depends on the depth surface: 0 here without one, 1 in the DefaultState
  // test.
  EXPECT_EQ(device->rs[D3DRS_ZENABLE], 0u);
  device->Release();
}

// A result of 0 means unsupported. NONMASKABLE chooses the count through the quality, while the
// other types carry it in their own value: type 4 gives 4 samples, and type 2 gives 0 on a device
// that has just 1 and 4.
TEST_F(DeviceTest, SampleCountsOnThisDevice) {
  auto gpu = plat::gpu::CreateSystemDefaultDevice();
  ASSERT_TRUE(gpu);
  EXPECT_EQ(SampleCount(*gpu, D3DMULTISAMPLE_NONE, 0), 1u);
  const u32 nonmaskable[4] = {0, 4, 0, 0};  // 2, 4, 8 samples, then no such quality; llvmpipe has 1 and 4
  for (DWORD quality = 0; quality < 4; quality++)
    EXPECT_EQ(SampleCount(*gpu, D3DMULTISAMPLE_NONMASKABLE, quality), nonmaskable[quality]) << quality;
  EXPECT_EQ(SampleCount(*gpu, D3DMULTISAMPLE_TYPE(4), 0), 4u);
  EXPECT_EQ(SampleCount(*gpu, D3DMULTISAMPLE_TYPE(2), 0), 0u);
}

TEST_F(DeviceTest, UnsupportedMultisamplingWarnsOnceAndRendersSingleSampled) {
  // Collects the caller's records to check them after the capture. Both must have been rewritten
  // to NONE, also the second one, for which nothing is printed.
  std::vector<D3DPRESENT_PARAMETERS> written;
  const auto lines = stderr_lines([&] {
    for (int i = 0; i < 2; i++) {
      D3DPRESENT_PARAMETERS pp = Params(64, 64);
      pp.MultiSampleType = D3DMULTISAMPLE_NONMASKABLE;
      pp.MultiSampleQuality = 3;
      Device* device = Create(pp);
      ASSERT_TRUE(device);
      EXPECT_EQ(device->backBuffer->msaaTexture, nullptr);
      EXPECT_EQ(device->backBuffer->texture->sampleCount(), 1u);
      EXPECT_EQ(device->pp.MultiSampleType, D3DMULTISAMPLE_NONE);
      written.push_back(pp);
      // The first device is gone before the second is made, so the memory of having warned cannot
      // be stored in the device.
      device->Release();
    }
  });
  // The numbers in the message are the type and the quality: NONMASKABLE has the value 1 and the
  // quality asked for was 3.
  EXPECT_EQ(lines, std::vector<std::string>{"[d3d9metal] back buffer multisample type 1/3 unsupported, using none"});
  for (const auto& pp : written) EXPECT_EQ(pp.MultiSampleType, D3DMULTISAMPLE_NONE);
}

// A multisampled back buffer is a pair: a 4-sample texture to draw into and a single-sampled one
// for the resolved image. The depth surface has no such pair, so its one texture must have 4
// samples itself, since the attachments of a pass need equal counts.
TEST_F(DeviceTest, FourSamples) {
  D3DPRESENT_PARAMETERS pp = Params(64, 32);
  pp.MultiSampleType = D3DMULTISAMPLE_TYPE(4);
  Device* device = Create(pp);
  ASSERT_TRUE(device);
  EXPECT_EQ(pp.MultiSampleType, D3DMULTISAMPLE_TYPE(4));
  ASSERT_TRUE(device->backBuffer->msaaTexture);
  EXPECT_EQ(device->backBuffer->msaaTexture->sampleCount(), 4u);
  EXPECT_EQ(device->backBuffer->msaaTexture->textureType(), plat::gpu::TextureType::Type2DMultisample);
  EXPECT_EQ(device->backBuffer->texture->sampleCount(), 1u);
  EXPECT_EQ(device->autoDepth->texture->sampleCount(), 4u);
  EXPECT_EQ(device->autoDepth->texture->pixelFormat(), PixelFormat::Depth32Float_Stencil8);
  EXPECT_EQ(device->autoDepth->desc.MultiSampleType, D3DMULTISAMPLE_TYPE(4));
  device->Release();
}

TEST_F(DeviceTest, DefaultState) {
  D3DPRESENT_PARAMETERS pp = Params(64, 64);
  Device* device = Create(pp);
  ASSERT_TRUE(device);
  // The values are the plain numbers of the Direct3D enumerators, for example 4 for
  // D3DCMP_LESSEQUAL, 8 for D3DCMP_ALWAYS and 3 for D3DCULL_CCW. The last two rows expect 0 and so
  // check states that start out cleared.
  const std::pair<D3DRENDERSTATETYPE, u32> states[] = {
      {D3DRS_ZENABLE, 1},
      {D3DRS_FILLMODE, 3},
      {D3DRS_ZWRITEENABLE, 1},
      {D3DRS_SRCBLEND, 2},
      {D3DRS_DESTBLEND, 1},
      {D3DRS_CULLMODE, 3},
      {D3DRS_ZFUNC, 4},
      {D3DRS_ALPHAFUNC, 8},
      {D3DRS_STENCILZFAIL, 1},
      {D3DRS_STENCILFUNC, 8},
      {D3DRS_STENCILWRITEMASK, 0xFFFFFFFF},
      {D3DRS_MULTISAMPLEMASK, 0xFFFFFFFF},
      {D3DRS_COLORWRITEENABLE3, 15},
      {D3DRS_BLENDOPALPHA, 1},
      {D3DRS_ALPHABLENDENABLE, 0},
      {D3DRS_STENCILREF, 0},
  };
  for (const auto& [state, value] : states) EXPECT_EQ(device->rs[state], value) << state;
  EXPECT_EQ(device->ss[0][D3DSAMP_ADDRESSW], 1u);
  // Index 19 lies past the sixteen pixel samplers, so the defaults must reach the slots behind
  // them too.
  EXPECT_EQ(device->ss[19][D3DSAMP_MINFILTER], 1u);
  EXPECT_EQ(device->ss[19][D3DSAMP_MIPFILTER], 0u);
  EXPECT_EQ(device->ss[7][D3DSAMP_MAXANISOTROPY], 1u);
  EXPECT_EQ(device->ss[7][D3DSAMP_BORDERCOLOR], 0u);
  // Stage 0 starts with MODULATE (4) for colour and SELECTARG1 (2) for alpha, and stage 1 with
  // DISABLE (1), so a fresh device uses a single texture stage.
  EXPECT_EQ(device->tss[0][D3DTSS_COLOROP], 4u);
  EXPECT_EQ(device->tss[0][D3DTSS_ALPHAOP], 2u);
  EXPECT_EQ(device->tss[1][D3DTSS_COLOROP], 1u);
  EXPECT_EQ(device->tss[7][D3DTSS_ALPHAARG2], 1u);
  EXPECT_EQ(device->tss[5][D3DTSS_RESULTARG], 1u);
  EXPECT_EQ(device->tss[3][D3DTSS_TEXCOORDINDEX], 0u);
  // The open frame has serial 1 while the completed serial is 0. If both began at the same number,
  // the frame being recorded would already look finished.
  EXPECT_EQ(device->frameSerial, 1u);
  EXPECT_EQ(device->completedSerial.load(), 0u);
  // Three frames in flight, the first one's unit taken.
  EXPECT_EQ(device->frameSem->count(), 2);
  EXPECT_EQ(device->frameSem->waiters(), 0);
  for (const Arena& arena : device->arenas) {
    ASSERT_TRUE(arena.buffer);
    // 48u << 20 is 50331648 bytes, or 48 MiB. The arena's own size must agree with the length of
    // its buffer, because allocations are bounded by it.
    EXPECT_EQ(arena.buffer->length(), 48u << 20);
    EXPECT_EQ(arena.size, 48u << 20);
    EXPECT_EQ(arena.used, 0u);
  }
  for (const auto& buffer : device->visBuffers) EXPECT_EQ(buffer->length(), 65536u);
  ASSERT_TRUE(device->zeroBuffer);
  const auto* zero = static_cast<const u8*>(device->zeroBuffer->contents());
  EXPECT_TRUE(std::all_of(zero, zero + 256, [](u8 b) { return b == 0; }));
  EXPECT_TRUE(device->blitVS && device->blitFS);
  device->Release();
}

// The hook acts on a whole process, so it is set in a child, where it cannot reach the tests that
// follow. The child exits with 0 just when creation reports D3DERR_NOTAVAILABLE and leaves the out
// pointer at its marker value, which is compared and not followed.
TEST_F(DeviceTest, NoGpuDeviceIsNotAvailable) {
  // The threadsafe style starts the test binary afresh for the child instead of continuing from a
  // fork, which matters when earlier tests may have left threads running.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        plat::gpu::test_hooks::force_no_gl45(true);
        D3DPRESENT_PARAMETERS pp = Params(64, 64);
        auto* untouched = reinterpret_cast<IDirect3DDevice9*>(uintptr_t{0x1234});
        IDirect3DDevice9* out = untouched;
        const HRESULT hr = DeviceCreate(&d3d, 0, D3DDEVTYPE_HAL, nullptr, 0, &pp, &out);
        std::exit(hr == D3DERR_NOTAVAILABLE && out == untouched ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST_F(DeviceTest, ResetKeepsStateAndResizes) {
  D3DPRESENT_PARAMETERS pp = Params(320, 240);
  Device* device = Create(pp);
  ASSERT_TRUE(device);
  device->rs[D3DRS_ALPHABLENDENABLE] = 1;
  device->ss[3][D3DSAMP_MAGFILTER] = 2;
  // The numbers are left, top, right and bottom, so a right edge of 3 after Reset shows that the
  // scissor was kept while the viewport took the new size.
  device->scissor = {1, 2, 3, 4};
  SurfaceImpl* oldBack = device->backBuffer;
  // Keeps the old surface in existence across Reset. Without this reference its memory could be
  // reused for the new back buffer, and the comparison of the two pointers below would prove
  // nothing.
  oldBack->AddRef();

  // Width and height are resolved separately: the zero width keeps the current 320, while the
  // height of 100 is taken as given, and both are written back.
  D3DPRESENT_PARAMETERS again = Params(0, 100);
  ASSERT_EQ(device->Reset(&again), D3D_OK);
  EXPECT_EQ(again.BackBufferWidth, 320u);
  EXPECT_EQ(again.BackBufferHeight, 100u);
  EXPECT_EQ(device->backBuffer->desc.Width, 320u);
  EXPECT_EQ(device->backBuffer->desc.Height, 100u);
  EXPECT_EQ(device->viewport.Width, 320u);
  EXPECT_EQ(device->viewport.Height, 100u);
  EXPECT_EQ(device->rs[D3DRS_ALPHABLENDENABLE], 1u);
  EXPECT_EQ(device->ss[3][D3DSAMP_MAGFILTER], 2u);
  EXPECT_EQ(device->scissor.right, 3);
  // All sixteen low bits must be set, so the state that survived Reset still counts as changed and
  // is not taken for already applied.
  EXPECT_EQ(device->dirty, 0xFFFFu);
  EXPECT_EQ(device->renderTargets[0], device->backBuffer);
  EXPECT_EQ(device->depthStencil, device->autoDepth);
  // The old back buffer is no longer the device's.
  EXPECT_NE(device->backBuffer, oldBack);
  // A result of 0 shows that both references, the device's own and that of render target 0, were
  // dropped. One left behind would give 1.
  EXPECT_EQ(oldBack->Release(), 0u);

  // The display mode follows the back buffer: after a Reset from 320x100 it must report 1280x720.
  D3DPRESENT_PARAMETERS big = Params(1280, 720);
  ASSERT_EQ(device->Reset(&big), D3D_OK);
  D3DDISPLAYMODE mode{};
  ASSERT_EQ(device->GetDisplayMode(0, &mode), D3D_OK);
  EXPECT_EQ(mode.Width, 1280u);
  EXPECT_EQ(mode.Height, 720u);
  EXPECT_EQ(mode.RefreshRate, 60u);
  EXPECT_EQ(mode.Format, D3DFMT_X8R8G8B8);
  device->Release();
}

TEST_F(DeviceTest, ResetCommitsTheOpenCommandBuffer) {
  D3DPRESENT_PARAMETERS pp = Params(64, 64);
  Device* device = Create(pp);
  ASSERT_TRUE(device);
  std::atomic<bool> ran{false};
  // The handler may run on another thread, hence the atomic flag. It is read directly after Reset
  // with no wait in between, so Reset must not return before the committed work has completed.
  device->commandBuffer()->addCompletedHandler([&](plat::gpu::CommandBuffer&) { ran = true; });
  ASSERT_EQ(device->Reset(&pp), D3D_OK);
  EXPECT_TRUE(ran.load());
  EXPECT_EQ(device->cmdBuf, nullptr);
  device->Release();
}

TEST_F(DeviceTest, ArenaOffsetsAndOverflow) {
  D3DPRESENT_PARAMETERS pp = Params(64, 64);
  Device* device = Create(pp);
  ASSERT_TRUE(device);
  std::shared_ptr<plat::gpu::Buffer> buffer;
  // Starts at 1 so that the expected offset of 0 shows the call really wrote it.
  u64 offset = 1;
  void* cpu = nullptr;
  const Arena& arena = device->arenas[0];
  ASSERT_TRUE(device->arenaAlloc(10, &buffer, &offset, &cpu));
  EXPECT_EQ(buffer, arena.buffer);
  EXPECT_EQ(offset, 0u);
  EXPECT_EQ(cpu, arena.buffer->contents());
  // Offsets are rounded up to multiples of 256. The first 10 bytes leave used at 10, so this block
  // starts at 256 and ends at 556; the next one starts at 768, and its single byte brings used to
  // 769.
  ASSERT_TRUE(device->arenaAlloc(300, &buffer, &offset, &cpu));
  EXPECT_EQ(offset, 256u);
  ASSERT_TRUE(device->arenaAlloc(1, &buffer, &offset, &cpu));
  EXPECT_EQ(offset, 768u);
  EXPECT_EQ(cpu, static_cast<u8*>(arena.buffer->contents()) + 768);
  EXPECT_EQ(arena.used, 769u);
  // Past the end: a buffer of its own, the arena unchanged.
  ASSERT_TRUE(device->arenaAlloc(Device::kArenaSize, &buffer, &offset, &cpu));
  // The request is exactly the size of an empty arena; it is the 769 bytes already used that push
  // it past the end.
  EXPECT_NE(buffer, arena.buffer);
  EXPECT_EQ(buffer->length(), Device::kArenaSize);
  EXPECT_EQ(offset, 0u);
  EXPECT_EQ(cpu, buffer->contents());
  EXPECT_EQ(arena.used, 769u);
  device->Release();
}

TEST_F(DeviceTest, DummyTexturesOpaqueBlackMadeOnce) {
  D3DPRESENT_PARAMETERS pp = Params(64, 64);
  Device* device = Create(pp);
  ASSERT_TRUE(device);
  const std::pair<D3DRESOURCETYPE, plat::gpu::TextureType> kinds[] = {
      {D3DRTYPE_TEXTURE, plat::gpu::TextureType::Type2D},
      {D3DRTYPE_CUBETEXTURE, plat::gpu::TextureType::TypeCube},
      {D3DRTYPE_VOLUMETEXTURE, plat::gpu::TextureType::Type3D},
  };
  for (const auto& [type, kind] : kinds) {
    auto texture = device->dummyFor(type);
    ASSERT_TRUE(texture);
    // The second call must return the same texture, so a dummy is made on first use and then
    // shared.
    EXPECT_EQ(device->dummyFor(type), texture);
    EXPECT_EQ(texture->textureType(), kind);
    EXPECT_EQ(texture->pixelFormat(), PixelFormat::RGBA8Unorm);
    EXPECT_EQ(texture->width(), 1u);
    for (u64 slice = 0; slice < texture->arrayLength(); slice++) {
      // Filled with nines so that a byte getBytes leaves unwritten cannot pass for the expected
      // black.
      u8 texel[4] = {9, 9, 9, 9};
      texture->getBytes(texel, 4, 4, plat::gpu::RegionMake3D(0, 0, 0, 1, 1, 1), 0, slice);
      EXPECT_EQ(std::vector<u8>(texel, texel + 4), (std::vector<u8>{0, 0, 0, 0xFF})) << type << " " << slice;
    }
  }
  // Other types sample as 2D.
  EXPECT_EQ(device->dummyFor(D3DRTYPE_SURFACE), device->dummy2D);
  device->Release();
}

TEST_F(DeviceTest, CacheFolderUnderHome) {
  TempDir home;
  const char* saved = getenv("HOME");
  // Copied into a string at once, because the pointer from getenv may stop being valid when setenv
  // changes the variable.
  const std::string savedHome = saved ? saved : "";
  setenv("HOME", home.path.c_str(), 1);
  // Null asks for the default folder, which is derived from HOME, so HOME has to be set before
  // this call.
  SetCacheDir(nullptr);
  D3DPRESENT_PARAMETERS pp = Params(64, 64);
  Device* device = Create(pp);
  EXPECT_EQ(gCacheDir, home.path + "/Library/Caches/d3d9metal");
  EXPECT_TRUE(std::filesystem::is_directory(home / "Library/Caches/d3d9metal/msl"));
  if (device) device->Release();

  // A file in the way: no folder, the device is made all the same.
  TempDir blocked;
  // A plain file named Library makes it impossible to create any directory below that path.
  write_file(blocked / "Library", "");
  setenv("HOME", blocked.path.c_str(), 1);
  SetCacheDir(nullptr);
  pp = Params(64, 64);
  device = Create(pp);
  // This is an EXPECT, and the release checks for null, so that a failure still reaches the line
  // that restores HOME.
  EXPECT_TRUE(device);
  EXPECT_FALSE(std::filesystem::exists(blocked / "Library/Caches"));
  if (device) device->Release();
  if (saved) setenv("HOME", savedHome.c_str(), 1);
}

TEST_F(DeviceTest, DestructionFinishesTheOpenFrame) {
  D3DPRESENT_PARAMETERS pp = Params(64, 64);
  Device* device = Create(pp);
  ASSERT_TRUE(device);
  std::atomic<bool> ran{false};
  device->commandBuffer()->addCompletedHandler([&](plat::gpu::CommandBuffer&) { ran = true; });
  // Release has to commit the open command buffer and wait for it. The handler writes to a local
  // variable of this test, so it must have finished by the time the last reference is gone.
  EXPECT_EQ(device->Release(), 0u);
  EXPECT_TRUE(ran.load());
}

TEST_F(DeviceTest, ReadBackWaitCommitsTheOpenWork) {
  D3DPRESENT_PARAMETERS pp = Params(64, 64);
  Device* device = Create(pp);
  ASSERT_TRUE(device);
  // One readback is issued and none is done. The handler that raises done hangs on a command
  // buffer that is still open, so WaitReadbacks must commit it first or it would wait forever.
  std::atomic<i32> issued{1}, done{0};
  device->commandBuffer()->addCompletedHandler([&](plat::gpu::CommandBuffer&) {
    // Changing done under the mutex keeps the notification from slipping in between the waiter's
    // test and its sleep.
    std::lock_guard lock(gShadowMutex);
    done = 1;
    gShadowCv.notify_all();
  });
  // The counter is global and may already have been raised by other tests, so the checks compare
  // against this starting value.
  const u64 waits = gStats.readbackWaits.load();
  WaitReadbacks(*device, issued, done);
  EXPECT_EQ(done.load(), 1);
  EXPECT_EQ(gStats.readbackWaits.load(), waits + 1);
  EXPECT_EQ(device->cmdBuf, nullptr);
  // Nothing outstanding: no wait counted.
  WaitReadbacks(*device, issued, done);
  EXPECT_EQ(gStats.readbackWaits.load(), waits + 1);
  device->Release();
}

// The first wait takes the single unit, so the thread has to block. The loop holds back the signal
// until the semaphore reports a waiter, which makes sure the blocked path is tested and not a
// lucky order of threads.
TEST(FrameSemaphore, CountsItsWaiters) {
  FrameSemaphore sem(1);
  sem.wait();
  std::thread waiter([&] { sem.wait(); });
  while (sem.waiters() == 0) std::this_thread::yield();
  // The count stays at 0 and does not go to -1 while a thread is blocked, because waiters are
  // counted apart. The signalled unit goes to the waiter, so the count is 0 again after the join.
  EXPECT_EQ(sem.count(), 0);
  sem.signal();
  waiter.join();
  EXPECT_EQ(sem.waiters(), 0);
  EXPECT_EQ(sem.count(), 0);
}

TEST_F(DeviceTest, ReferencesAndSmallQueries) {
  D3DPRESENT_PARAMETERS pp = Params(64, 64);
  Device* device = Create(pp);
  ASSERT_TRUE(device);
  void* self = nullptr;
  // Even a zeroed IID is answered with the device itself, and the call adds a reference: 1 from
  // creation, 2 here, 3 after AddRef, then back down to 1.
  ASSERT_EQ(device->QueryInterface(IID{}, &self), S_OK);
  EXPECT_EQ(self, static_cast<IDirect3DDevice9*>(device));
  EXPECT_EQ(device->AddRef(), 3u);
  EXPECT_EQ(device->Release(), 2u);
  EXPECT_EQ(device->Release(), 1u);
  IDirect3D9* d3d9 = nullptr;
  ASSERT_EQ(device->GetDirect3D(&d3d9), D3D_OK);
  EXPECT_EQ(d3d9, &d3d);
  EXPECT_EQ(d3d.refs, 2u);
  d3d9->Release();
  EXPECT_EQ(device->GetAvailableTextureMem(), 0x40000000u);
  EXPECT_EQ(device->GetNumberOfSwapChains(), 1u);
  EXPECT_EQ(device->TestCooperativeLevel(), D3D_OK);
  device->Release();
  // The device does not count its IDirect3D9.
  EXPECT_EQ(d3d.refs, 1u);
}

TEST_F(DeviceTest, NullPointersAreInvalidCalls) {
  D3DPRESENT_PARAMETERS pp = Params(64, 64);
  IDirect3DDevice9* out = nullptr;
  EXPECT_EQ(DeviceCreate(&d3d, 0, D3DDEVTYPE_HAL, nullptr, 0, nullptr, &out), D3DERR_INVALIDCALL);
  EXPECT_EQ(DeviceCreate(&d3d, 0, D3DDEVTYPE_HAL, nullptr, 0, &pp, nullptr), D3DERR_INVALIDCALL);
  EXPECT_EQ(out, nullptr);
  Device* device = Create(pp);
  ASSERT_TRUE(device);
  EXPECT_EQ(device->QueryInterface(IID{}, nullptr), D3DERR_INVALIDCALL);
  EXPECT_EQ(device->Reset(nullptr), D3DERR_INVALIDCALL);
  EXPECT_EQ(device->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, nullptr), D3DERR_INVALIDCALL);
  EXPECT_EQ(device->GetDirect3D(nullptr), D3DERR_INVALIDCALL);
  EXPECT_EQ(device->GetDisplayMode(0, nullptr), D3DERR_INVALIDCALL);
  EXPECT_EQ(device->GetCreationParameters(nullptr), D3DERR_INVALIDCALL);
  EXPECT_EQ(device->backBuffer->GetDesc(nullptr), D3DERR_INVALIDCALL);
  EXPECT_EQ(device->backBuffer->GetDevice(nullptr), D3DERR_INVALIDCALL);
  EXPECT_EQ(device->backBuffer->LockRect(nullptr, nullptr, 0), D3DERR_INVALIDCALL);
  // None of the refused calls may have taken a reference before it failed.
  EXPECT_EQ(device->refs.load(), 1);
  device->Release();
}

}  // namespace
}  // namespace renderer_test
