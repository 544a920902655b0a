// Clears (full ones as pending load actions, partial ones drawn), colour fills, stretched blits, surface and
// texture updates and read-backs, checked as pixels; bad rectangles, formats and null surfaces.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <tuple>
#include <vector>

#include "d3d9metal/common.h"
#include "d3d9metal/device.h"
#include "d3d9metal/surface.h"
#include "d3d9metal/texture.h"
#include "renderer_kit.h"
#include "tests/fixtures/stderr_lines.h"

namespace renderer_test {
namespace {

// Pixels of one colour, BGRA.
std::vector<u8> Filled(size_t pixels, D3DCOLOR color) {
  // Lowest byte first: 0x80FF8040 becomes 40 80 FF 80, which is blue, green, red, alpha.
  std::vector<u8> out;
  for (size_t i = 0; i < pixels; i++)
    for (int shift : {0, 8, 16, 24}) out.push_back(static_cast<u8>(color >> shift));
  return out;
}

// The reverse of Filled for one pixel. Rows must be tightly packed, width * 4 bytes each, and x
// and y are not checked.
D3DCOLOR PixelAt(const std::vector<u8>& bgra, u32 width, u32 x, u32 y) {
  const u8* p = &bgra[(size_t{y} * width + x) * 4];
  return D3DCOLOR(p[0]) | D3DCOLOR(p[1]) << 8 | D3DCOLOR(p[2]) << 16 | D3DCOLOR(p[3]) << 24;
}

class BlitsTest : public DeviceTest {
 protected:
  void TearDown() override {
    // The device goes before the base class cleans up. It is null when the test failed before Open
    // made one.
    if (device) device->Release();
    DeviceTest::TearDown();
  }
  void Open(UINT width, UINT height, D3DMULTISAMPLE_TYPE samples = D3DMULTISAMPLE_NONE) {
    // Allows a second Open in one test, dropping the earlier device. Objects made from that device
    // have to be released by the test first.
    if (device) device->Release();
    D3DPRESENT_PARAMETERS pp = Params(width, height);
    pp.MultiSampleType = samples;
    device = Create(pp);
    ASSERT_TRUE(device);
  }
  std::vector<u8> Backbuffer() {
    std::vector<u8> bytes;
    u32 w = 0, h = 0;
    EXPECT_TRUE(ReadBackbuffer(device, &bytes, &w, &h));
    return bytes;
  }
  void SetViewport(DWORD x, DWORD y, DWORD w, DWORD h) {
    const D3DVIEWPORT9 vp{x, y, w, h, 0.0f, 1.0f};
    ASSERT_EQ(device->SetViewport(&vp), D3D_OK);
  }
  // Surface, Target and Texture hand their reference to the test, which has to release it. On
  // failure they return null after recording the error.
  IDirect3DSurface9* Surface(UINT w, UINT h, D3DFORMAT format, D3DPOOL pool) {
    IDirect3DSurface9* s = nullptr;
    EXPECT_EQ(device->CreateOffscreenPlainSurface(w, h, format, pool, &s, nullptr), D3D_OK);
    return s;
  }
  IDirect3DSurface9* Target(UINT w, UINT h) {
    IDirect3DSurface9* s = nullptr;
    EXPECT_EQ(device->CreateRenderTarget(w, h, D3DFMT_A8R8G8B8, D3DMULTISAMPLE_NONE, 0, 0, &s, nullptr), D3D_OK);
    return s;
  }
  Texture2D* Texture(UINT w, UINT h, UINT levels, DWORD usage, D3DFORMAT format, D3DPOOL pool) {
    IDirect3DTexture9* t = nullptr;
    EXPECT_EQ(device->CreateTexture(w, h, levels, usage, format, pool, &t, nullptr), D3D_OK);
    // The cast gives tests access to the Metal texture and lock state in data, which the interface
    // does not show.
    return static_cast<Texture2D*>(t);
  }
  // The four block rows of a 16x16 compressed level 0.
  std::vector<u8> Blocks(Texture2D* texture) {
    // A row of 16 pixels is 4 blocks of 16 bytes, hence the row pitch of 64; the 4 block rows make
    // 256 bytes and the rest is cut off.
    std::vector<u8> bytes = ReadTexture(*device, texture->data.texture, 0, 0, 64);
    bytes.resize(64 * 4);
    return bytes;
  }
  // Writes BGRA pixels into level 0 of a managed texture.
  void Fill(Texture2D* texture, UINT level, const std::vector<u8>& bgra) {
    // The pixels must be packed without gaps and cover the whole level. They are copied row by
    // row, because the pitch of the lock can be wider than a row.
    D3DLOCKED_RECT lock{};
    ASSERT_EQ(texture->LockRect(level, &lock, nullptr, 0), D3D_OK);
    D3DSURFACE_DESC desc{};
    texture->GetLevelDesc(level, &desc);
    for (UINT y = 0; y < desc.Height; y++)
      std::memcpy(static_cast<u8*>(lock.pBits) + y * lock.Pitch, &bgra[y * desc.Width * 4], desc.Width * 4);
    ASSERT_EQ(texture->UnlockRect(level), D3D_OK);
  }

  Device* device = nullptr;
};

TEST_F(BlitsTest, AFullClearIsPendingAndUncounted) {
  Open(640, 480);
  // The counters are global and other tests raise them, so only differences from these values mean
  // anything.
  const u64 clears = gStats.clears.load();
  const u64 passes = gStats.passes.load();
  EXPECT_EQ(device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF0000FF, 1.0f, 0), D3D_OK);
  // Entry 0 is the colour clear and entry 1 the depth clear; entry 2 stays off because no flag for
  // it was passed.
  EXPECT_TRUE(device->clearPending[0] && device->clearPending[1]);
  EXPECT_FALSE(device->clearPending[2]);
  // Clear itself starts no pass. The colour reaches the texture when the read-back below needs it.
  EXPECT_EQ(gStats.passes.load(), passes);
  EXPECT_EQ(Backbuffer(), Filled(640 * 480, 0xFF0000FF));
  EXPECT_EQ(gStats.clears.load(), clears);

  // A viewport past the target clips to the target: a full clear again.
  SetViewport(0, 0, 2000, 2000);
  EXPECT_EQ(device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF00FF00, 1.0f, 0), D3D_OK);
  EXPECT_TRUE(device->clearPending[0]);
  EXPECT_EQ(Backbuffer(), Filled(640 * 480, 0xFF00FF00));
  EXPECT_EQ(gStats.clears.load(), clears);
}

TEST_F(BlitsTest, APartialClearDrawsInsideTheViewport) {
  Open(640, 480);
  // A full clear first, so that pixels outside the viewport have a known colour and depth to be
  // compared with.
  device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000, 1.0f, 0);
  SetViewport(10, 10, 100, 100);
  const u64 clears = gStats.clears.load();
  EXPECT_EQ(device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF0000FF, 0.5f, 0), D3D_OK);
  EXPECT_EQ(gStats.clears.load(), clears + 1);
  const std::vector<u8> pixels = Backbuffer();
  // Read after Backbuffer(), because that call has the pending work carried out and leaves no
  // command buffer open.
  const std::vector<float> depth = plat::gpu::test_hooks::read_depth(device->autoDepth->texture);
  ASSERT_EQ(depth.size(), 640u * 480u);
  for (u32 y = 0; y < 480; y++)
    for (u32 x = 0; x < 640; x++) {
      // The viewport starts at 10 and is 100 wide, so 109 is the last column and row inside.
      const bool inside = x >= 10 && x < 110 && y >= 10 && y < 110;
      ASSERT_EQ(PixelAt(pixels, 640, x, y), inside ? 0xFF0000FFu : 0xFF000000u) << x << "," << y;
      ASSERT_EQ(depth[y * 640 + x], inside ? 0.5f : 1.0f) << x << "," << y;
    }

  // Rectangles are clipped to the viewport; one wholly outside it changes nothing.
  const D3DRECT outside{200, 200, 300, 300};
  EXPECT_EQ(device->Clear(1, &outside, D3DCLEAR_TARGET, 0xFFFFFFFF, 1.0f, 0), D3D_OK);
  // A rectangle with nothing left after clipping succeeds but draws nothing, so the count stays.
  EXPECT_EQ(gStats.clears.load(), clears + 1);
  EXPECT_EQ(Backbuffer(), pixels);
  // Clipped to the viewport this becomes 100 to 110, the last ten columns and rows: 109 turns
  // white, 110 keeps the black from the first clear and 99 the blue from the second.
  const D3DRECT corner{100, 100, 300, 300};
  EXPECT_EQ(device->Clear(1, &corner, D3DCLEAR_TARGET, 0xFFFFFFFF, 1.0f, 0), D3D_OK);
  const std::vector<u8> after = Backbuffer();
  EXPECT_EQ(PixelAt(after, 640, 100, 100), 0xFFFFFFFFu);
  EXPECT_EQ(PixelAt(after, 640, 109, 109), 0xFFFFFFFFu);
  EXPECT_EQ(PixelAt(after, 640, 110, 109), 0xFF000000u);
  EXPECT_EQ(PixelAt(after, 640, 99, 99), 0xFF0000FFu);
}

TEST_F(BlitsTest, AMultisampleBackBufferReadsResolved) {
  Open(32, 16, D3DMULTISAMPLE_4_SAMPLES);
  device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF112233, 1.0f, 0);
  // Covers the left half, so the second clear is drawn over the first. The edge at x = 16 lies
  // between two pixels, so all samples of a pixel agree and the resolve blends nothing.
  SetViewport(0, 0, 16, 16);
  device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF445566, 1.0f, 0);
  const std::vector<u8> pixels = Backbuffer();
  EXPECT_EQ(PixelAt(pixels, 32, 0, 0), 0xFF445566u);
  EXPECT_EQ(PixelAt(pixels, 32, 15, 15), 0xFF445566u);
  EXPECT_EQ(PixelAt(pixels, 32, 16, 0), 0xFF112233u);
}

TEST_F(BlitsTest, ReadBackbufferSizes) {
  Open(800, 600);
  std::vector<u8> bytes;
  u32 w = 0, h = 0;
  ASSERT_TRUE(ReadBackbuffer(device, &bytes, &w, &h));
  // 800 * 600 * 4 bytes, with no padding between rows.
  EXPECT_EQ(bytes.size(), 1920000u);
  EXPECT_EQ(w, 800u);
  EXPECT_EQ(h, 600u);
  // The read ends the open command buffer and does not start a new one.
  EXPECT_EQ(device->cmdBuf, nullptr);
}

TEST_F(BlitsTest, ColorFillFillsTheWholeSurface) {
  Open(16, 16);
  IDirect3DSurface9* target = Target(8, 8);
  // The rectangle is accepted but has no effect: all 64 pixels are expected to change.
  const RECT part{0, 0, 2, 2};
  EXPECT_EQ(device->ColorFill(target, &part, 0x80FF8040), D3D_OK);
  EXPECT_EQ(ReadSurface(*device, target), Filled(64, 0x80FF8040));
  IDirect3DSurface9* sysmem = Surface(8, 8, D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM);
  // A fill is done on the GPU, so a system memory surface is refused, as is a null one.
  EXPECT_EQ(device->ColorFill(sysmem, nullptr, 0), D3DERR_INVALIDCALL);
  EXPECT_EQ(device->ColorFill(nullptr, nullptr, 0), D3DERR_INVALIDCALL);
  sysmem->Release();
  target->Release();
}

TEST_F(BlitsTest, StretchRectFiltersLevelsAndFaces) {
  Open(16, 16);
  Texture2D* texture = Texture(2, 2, 2, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED);
  // In row order: black and blue on top, green and red below. Four different colours show a
  // flipped or swapped axis at once.
  const D3DCOLOR texels[4] = {0xFF000000, 0xFF0000FF, 0xFF00FF00, 0xFFFF0000};
  std::vector<u8> bgra;
  for (D3DCOLOR c : texels) {
    const std::vector<u8> one = Filled(1, c);
    bgra.insert(bgra.end(), one.begin(), one.end());
  }
  Fill(texture, 0, bgra);
  Fill(texture, 1, Filled(1, 0xFF808080));
  IDirect3DSurface9* level0 = nullptr;
  IDirect3DSurface9* level1 = nullptr;
  ASSERT_EQ(texture->GetSurfaceLevel(0, &level0), D3D_OK);
  ASSERT_EQ(texture->GetSurfaceLevel(1, &level1), D3D_OK);
  IDirect3DSurface9* target = Target(8, 8);

  ASSERT_EQ(device->StretchRect(level0, nullptr, target, nullptr, D3DTEXF_POINT), D3D_OK);
  std::vector<u8> pixels = ReadSurface(*device, target);
  // Each source texel covers 4x4 target pixels. Pixel (5, 1) gives 0 * 2 + 1, the blue texel.
  for (u32 y = 0; y < 8; y++)
    for (u32 x = 0; x < 8; x++) ASSERT_EQ(PixelAt(pixels, 8, x, y), texels[(y / 4) * 2 + x / 4]) << x << "," << y;

  ASSERT_EQ(device->StretchRect(level0, nullptr, target, nullptr, D3DTEXF_LINEAR), D3D_OK);
  pixels = ReadSurface(*device, target);
  // Along the top row blue falls from the left texel to the right one.
  EXPECT_EQ(PixelAt(pixels, 8, 0, 0) & 0xFF, 0u);
  EXPECT_EQ(PixelAt(pixels, 8, 7, 0) & 0xFF, 0xFFu);
  // The exact blend is left open; it is enough that blue never falls from left to right and that
  // the middle is a real mixture, which point sampling would not give.
  for (u32 x = 1; x < 8; x++) EXPECT_GE(PixelAt(pixels, 8, x, 0) & 0xFF, PixelAt(pixels, 8, x - 1, 0) & 0xFF);
  const u32 mid = PixelAt(pixels, 8, 3, 0) & 0xFF;
  EXPECT_GT(mid, 0x10u);
  EXPECT_LT(mid, 0xF0u);

  // Level 1 is a single grey texel, so a blit that read level 0 by mistake would show its four
  // colours.
  ASSERT_EQ(device->StretchRect(level1, nullptr, target, nullptr, D3DTEXF_POINT), D3D_OK);
  EXPECT_EQ(ReadSurface(*device, target), Filled(64, 0xFF808080));

  IDirect3DCubeTexture9* cube = nullptr;
  ASSERT_EQ(device->CreateCubeTexture(2, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &cube, nullptr), D3D_OK);
  // Every face gets its own blue, 0x10 * (face + 1). Face 4 is 0x50, the value expected after the
  // blit below.
  for (DWORD face = 0; face < 6; face++) {
    D3DLOCKED_RECT lock{};
    ASSERT_EQ(cube->LockRect(D3DCUBEMAP_FACES(face), 0, &lock, nullptr, 0), D3D_OK);
    for (int row = 0; row < 2; row++)
      std::memcpy(static_cast<u8*>(lock.pBits) + row * lock.Pitch, Filled(2, 0xFF000000 | (0x10 * (face + 1))).data(), 8);
    ASSERT_EQ(cube->UnlockRect(D3DCUBEMAP_FACES(face), 0), D3D_OK);
  }
  IDirect3DSurface9* face4 = nullptr;
  ASSERT_EQ(cube->GetCubeMapSurface(D3DCUBEMAP_FACES(4), 0, &face4), D3D_OK);
  ASSERT_EQ(device->StretchRect(face4, nullptr, target, nullptr, D3DTEXF_POINT), D3D_OK);
  EXPECT_EQ(ReadSurface(*device, target), Filled(64, 0xFF000050));

  // Into part of the destination: the rest keeps its contents.
  device->ColorFill(target, nullptr, 0xFFFFFFFF);
  // Right and bottom are exclusive, so this is the 4x4 block of pixels 0 to 3.
  const RECT corner{0, 0, 4, 4};
  ASSERT_EQ(device->StretchRect(level1, nullptr, target, &corner, D3DTEXF_POINT), D3D_OK);
  pixels = ReadSurface(*device, target);
  for (u32 y = 0; y < 8; y++)
    for (u32 x = 0; x < 8; x++)
      ASSERT_EQ(PixelAt(pixels, 8, x, y), x < 4 && y < 4 ? 0xFF808080u : 0xFFFFFFFFu) << x << "," << y;

  face4->Release();
  cube->Release();
  level0->Release();
  level1->Release();
  texture->Release();
  target->Release();
}

TEST_F(BlitsTest, StretchRectRefuses) {
  Open(16, 16);
  IDirect3DSurface9* target = Target(8, 8);
  IDirect3DSurface9* other = Target(8, 8);
  device->ColorFill(target, nullptr, 0xFF010203);
  // Taken before the refused calls and compared at the end, to show that none of them wrote to the
  // target.
  const std::vector<u8> before = ReadSurface(*device, target);
  std::vector<std::string> lines = stderr_lines([&] {
    // The depth surface is refused on either side of the blit, but both calls share one message.
    EXPECT_EQ(device->StretchRect(device->autoDepth, nullptr, target, nullptr, D3DTEXF_POINT), D3DERR_INVALIDCALL);
    EXPECT_EQ(device->StretchRect(target, nullptr, device->autoDepth, nullptr, D3DTEXF_POINT), D3DERR_INVALIDCALL);
  });
  // Once per process: another test of this process may have printed it already.
  EXPECT_LE(lines.size(), 1u);
  if (!lines.empty()) {
    EXPECT_EQ(lines[0], "[d3d9metal] StretchRect unsupported surface kind");
  }
  // In turn: one pixel too wide, a negative edge, zero width, and left greater than right. Each is
  // tried as source and as destination, since both are checked.
  for (const RECT& bad : {RECT{0, 0, 9, 8}, RECT{-1, 0, 4, 4}, RECT{4, 4, 4, 8}, RECT{4, 4, 2, 8}}) {
    EXPECT_EQ(device->StretchRect(other, &bad, target, nullptr, D3DTEXF_POINT), D3DERR_INVALIDCALL);
    EXPECT_EQ(device->StretchRect(other, nullptr, target, &bad, D3DTEXF_POINT), D3DERR_INVALIDCALL);
  }
  EXPECT_EQ(device->StretchRect(nullptr, nullptr, target, nullptr, D3DTEXF_POINT), D3DERR_INVALIDCALL);
  EXPECT_EQ(device->StretchRect(other, nullptr, nullptr, nullptr, D3DTEXF_POINT), D3DERR_INVALIDCALL);
  EXPECT_EQ(ReadSurface(*device, target), before);
  other->Release();
  target->Release();
}

TEST_F(BlitsTest, UpdateSurfaceCopiesBlocksAndPixels) {
  Open(16, 16);
  IDirect3DSurface9* source = Surface(16, 16, D3DFMT_DXT5, D3DPOOL_SYSTEMMEM);
  D3DLOCKED_RECT lock{};
  ASSERT_EQ(source->LockRect(&lock, nullptr, 0), D3D_OK);
  ASSERT_EQ(lock.Pitch, 64);
  // All 256 bytes differ, so a block copied from the wrong place is recognised by its contents.
  for (int i = 0; i < 64 * 4; i++) static_cast<u8*>(lock.pBits)[i] = static_cast<u8>(i);
  source->UnlockRect();
  Texture2D* texture = Texture(16, 16, 1, 0, D3DFMT_DXT5, D3DPOOL_DEFAULT);
  IDirect3DSurface9* level = nullptr;
  ASSERT_EQ(texture->GetSurfaceLevel(0, &level), D3D_OK);
  // One 4x4 block: column 2 of block row 1. It goes to pixel (4, 12), which is column 1 of block
  // row 3.
  const RECT rect{8, 4, 12, 8};
  const POINT at{4, 12};
  ASSERT_EQ(device->UpdateSurface(source, &rect, level, &at), D3D_OK);
  std::vector<u8> expected(64 * 4, 0);
  // Source offset 1 * 64 + 2 * 16 = 96, destination offset 3 * 64 + 1 * 16 = 208. The other blocks
  // must still be zero.
  for (int i = 0; i < 16; i++) expected[3 * 64 + 1 * 16 + i] = static_cast<u8>(64 + 2 * 16 + i);
  EXPECT_EQ(Blocks(texture), expected);

  // Another byte layout, rectangles outside either surface and null surfaces change nothing.
  IDirect3DSurface9* pixels = Surface(8, 8, D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM);
  EXPECT_EQ(device->UpdateSurface(pixels, nullptr, level, nullptr), D3DERR_INVALIDCALL);
  // The right edge 20 is past the 16 pixels of the source.
  const RECT outside{8, 4, 20, 8};
  EXPECT_EQ(device->UpdateSurface(source, &outside, level, nullptr), D3DERR_INVALIDCALL);
  // The rectangle is valid, but placed at x = 16 it starts beyond the destination.
  const POINT late{16, 0};
  EXPECT_EQ(device->UpdateSurface(source, &rect, level, &late), D3DERR_INVALIDCALL);
  const POINT before{-4, 0};
  EXPECT_EQ(device->UpdateSurface(source, &rect, level, &before), D3DERR_INVALIDCALL);
  const RECT empty{8, 4, 8, 8};
  EXPECT_EQ(device->UpdateSurface(source, &empty, level, nullptr), D3DERR_INVALIDCALL);
  EXPECT_EQ(device->UpdateSurface(nullptr, nullptr, level, nullptr), D3DERR_INVALIDCALL);
  EXPECT_EQ(device->UpdateSurface(source, nullptr, nullptr, nullptr), D3DERR_INVALIDCALL);
  // The source has to be in system memory; this level belongs to a default-pool texture.
  EXPECT_EQ(device->UpdateSurface(level, nullptr, level, nullptr), D3DERR_INVALIDCALL);
  EXPECT_EQ(Blocks(texture), expected);

  // Into a render target (private storage): through a staging buffer and a blit.
  ASSERT_EQ(pixels->LockRect(&lock, nullptr, 0), D3D_OK);
  // Row y has y in red and 0x40 in blue, so a pixel tells which source row it came from.
  for (int y = 0; y < 8; y++)
    std::memcpy(static_cast<u8*>(lock.pBits) + y * lock.Pitch, Filled(8, 0xFF000000 | (y << 16) | 0x40).data(), 32);
  pixels->UnlockRect();
  IDirect3DSurface9* target = Target(8, 8);
  device->ColorFill(target, nullptr, 0xFFFFFFFF);
  // 4x2 pixels from (2, 2) land at (0, 6), so target row 6 shows source row 2 and row 7 shows row
  // 3: that is the y - 4 in the check.
  const RECT rows{2, 2, 6, 4};
  const POINT origin{0, 6};
  ASSERT_EQ(device->UpdateSurface(pixels, &rows, target, &origin), D3D_OK);
  const std::vector<u8> got = ReadSurface(*device, target);
  for (u32 y = 0; y < 8; y++)
    for (u32 x = 0; x < 8; x++) {
      const bool copied = x < 4 && y >= 6;
      ASSERT_EQ(PixelAt(got, 8, x, y), copied ? 0xFF000040u | ((y - 4) << 16) : 0xFFFFFFFFu) << x << "," << y;
    }

  target->Release();
  pixels->Release();
  level->Release();
  texture->Release();
  source->Release();
}

TEST_F(BlitsTest, UpdateTextureMapsLevels) {
  Open(16, 16);
  // Ten levels run from 512 down to 1. The destination below starts at 256 and has nine, so its
  // level j must come from source level j + 1.
  Texture2D* source = Texture(512, 512, 10, 0, D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM);
  ASSERT_EQ(source->GetLevelCount(), 10u);
  for (UINT j = 0; j < 10; j++) {
    D3DLOCKED_RECT lock{};
    ASSERT_EQ(source->LockRect(j, &lock, nullptr, 0), D3D_OK);
    // Fills source level j with the byte j + 1, padding included. Destination level j therefore
    // reads j + 2, for example 5 at level 3.
    std::memset(lock.pBits, static_cast<int>(j + 1), size_t(lock.Pitch) * std::max(1u, 512u >> j));
    ASSERT_EQ(source->UnlockRect(j), D3D_OK);
  }
  // A plain texture and a render target, because the latter has private storage that the CPU
  // cannot write, so it is filled in another way.
  for (DWORD usage : {DWORD{0}, DWORD{D3DUSAGE_RENDERTARGET}}) {
    Texture2D* dest = Texture(256, 256, 9, usage, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT);
    ASSERT_EQ(device->UpdateTexture(source, dest), D3D_OK);
    for (UINT j = 0; j < 9; j++) {
      const u32 w = std::max(1u, 256u >> j);
      EXPECT_EQ(ReadTexture(*device, dest->data.texture, j, 0, w * 4), std::vector<u8>(size_t{w} * w * 4, j + 2))
          << usage << " level " << j;
      if (usage == 0) {
        // Marks the level as holding contents, so that a later lock gives them back, as the lock
        // of level 3 below shows.
        EXPECT_TRUE(dest->data.locks[j].hasData);
      }
    }
    if (usage == 0) {
      D3DLOCKED_RECT lock{};
      ASSERT_EQ(dest->LockRect(3, &lock, nullptr, D3DLOCK_READONLY), D3D_OK);
      EXPECT_EQ(static_cast<u8*>(lock.pBits)[0], 5);
      dest->UnlockRect(3);
    }
    dest->Release();
  }

  // A default-pool source copies nothing; a non-texture, another type or byte layout is refused.
  Texture2D* fromDefault = Texture(256, 256, 9, 0, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT);
  Texture2D* dest = Texture(256, 256, 9, 0, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT);
  // A marker in the 1x1 level. It must survive the ignored copy here and the refused ones further
  // down.
  Fill(dest, 8, Filled(1, 0xFFABCDEF));
  // The call reports success although nothing is copied, so the pixel check after it is what
  // proves the rule.
  EXPECT_EQ(device->UpdateTexture(fromDefault, dest), D3D_OK);
  EXPECT_EQ(ReadTexture(*device, dest->data.texture, 8, 0, 4), Filled(1, 0xFFABCDEF));
  IDirect3DCubeTexture9* cube = nullptr;
  ASSERT_EQ(device->CreateCubeTexture(256, 9, 0, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, &cube, nullptr), D3D_OK);
  Texture2D* dxt = Texture(256, 256, 9, 0, D3DFMT_DXT1, D3DPOOL_DEFAULT);
  EXPECT_EQ(device->UpdateTexture(source, cube), D3DERR_INVALIDCALL);
  EXPECT_EQ(device->UpdateTexture(source, dxt), D3DERR_INVALIDCALL);
  EXPECT_EQ(device->UpdateTexture(nullptr, dest), D3DERR_INVALIDCALL);
  EXPECT_EQ(device->UpdateTexture(source, nullptr), D3DERR_INVALIDCALL);
  Texture2D* sysmemDest = Texture(256, 256, 9, 0, D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM);
  // The destination must not be in system memory, even with matching type and format.
  EXPECT_EQ(device->UpdateTexture(source, sysmemDest), D3DERR_INVALIDCALL);
  EXPECT_EQ(ReadTexture(*device, dest->data.texture, 8, 0, 4), Filled(1, 0xFFABCDEF));
  sysmemDest->Release();
  dxt->Release();
  cube->Release();
  dest->Release();
  fromDefault->Release();
  source->Release();
}

TEST_F(BlitsTest, GetRenderTargetDataLandsBeforeTheLock) {
  Open(16, 8);
  // This clear is still pending when the copy is asked for, so the copy has to carry it out first
  // or it would read old contents.
  device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF336699, 1.0f, 0);
  for (D3DFORMAT format : {D3DFMT_A8R8G8B8, D3DFMT_X8R8G8B8}) {
    // The cast reaches the two counters: one goes up when a read is issued, the other when its
    // bytes have arrived.
    auto* dest = static_cast<SurfaceImpl*>(Surface(16, 8, format, D3DPOOL_SYSTEMMEM));
    ASSERT_EQ(device->GetRenderTargetData(device->backBuffer, dest), D3D_OK);
    EXPECT_EQ(dest->readsIssued.load(), 1);
    // The call returns before the copy is finished; the bytes must not be relied on until a lock.
    EXPECT_EQ(dest->readsDone.load(), 0);
    const u64 waits = gStats.readbackWaits.load();
    D3DLOCKED_RECT lock{};
    ASSERT_EQ(dest->LockRect(&lock, nullptr, D3DLOCK_READONLY), D3D_OK);
    // The lock is where the wait happens, exactly once, and the read counts as done after it.
    EXPECT_EQ(gStats.readbackWaits.load(), waits + 1);
    EXPECT_EQ(dest->readsDone.load(), 1);
    const auto* p = static_cast<const u8*>(lock.pBits);
    // Compares the rows as one block, which relies on a pitch of exactly 16 * 4 = 64 bytes.
    EXPECT_EQ(std::vector<u8>(p, p + 16 * 8 * 4), Filled(16 * 8, 0xFF336699));
    dest->UnlockRect();
    dest->Release();
  }
  // A smaller destination, another byte layout, a GPU destination or null surfaces are refused.
  for (auto [w, h, format] : {std::tuple{15u, 8u, D3DFMT_A8R8G8B8}, std::tuple{16u, 7u, D3DFMT_A8R8G8B8},
                              std::tuple{16u, 8u, D3DFMT_DXT1}}) {
    IDirect3DSurface9* dest = Surface(w, h, format, D3DPOOL_SYSTEMMEM);
    ASSERT_TRUE(dest);
    EXPECT_EQ(device->GetRenderTargetData(device->backBuffer, dest), D3DERR_INVALIDCALL) << w << "x" << h;
    // A refused call must not count a read as issued, or a later lock would wait for a copy that
    // never comes.
    EXPECT_EQ(static_cast<SurfaceImpl*>(dest)->readsIssued.load(), 0);
    dest->Release();
  }
  IDirect3DSurface9* target = Target(16, 8);
  EXPECT_EQ(device->GetRenderTargetData(device->backBuffer, target), D3DERR_INVALIDCALL);
  EXPECT_EQ(device->GetRenderTargetData(nullptr, target), D3DERR_INVALIDCALL);
  EXPECT_EQ(device->GetRenderTargetData(device->backBuffer, nullptr), D3DERR_INVALIDCALL);
  target->Release();
}

}  // namespace
}  // namespace renderer_test
