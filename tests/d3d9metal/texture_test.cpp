// Textures and surfaces: creation, the lock states and uploads (checked on the GPU side), block-compressed
// offsets, cube faces and volume slices, level views, standalone surfaces and bad input.
#include "d3d9metal/texture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "d3d9metal/surface.h"
#include "renderer_kit.h"
#include "tests/fixtures/stderr_lines.h"

namespace renderer_test {
namespace {

// The device comes from the base fixture. Tests cast the returned interfaces to the implementation
// classes to look at their GPU texture, lock memory and reference count.
class TextureTest : public OpenDeviceTest {
 protected:
  // A failed creation is reported but does not stop the test, so callers check the pointer with
  // ASSERT_TRUE before using it. The caller owns the reference and has to release it.
  Texture2D* Make(UINT width, UINT height, UINT levels, DWORD usage, D3DFORMAT format, D3DPOOL pool) {
    IDirect3DTexture9* texture = nullptr;
    EXPECT_EQ(device->CreateTexture(width, height, levels, usage, format, pool, &texture, nullptr), D3D_OK);
    return static_cast<Texture2D*>(texture);
  }
};

// Copies straight through from pBits and ignores Pitch, so it fits locks of whole levels whose
// rows lie without gaps.
std::vector<u8> Bytes(const D3DLOCKED_RECT& lock, size_t size) {
  const auto* p = static_cast<const u8*>(lock.pBits);
  return {p, p + size};
}

// Zero levels asks for the full chain, and too large a number is cut to it: 16x8 has the levels
// 16, 8, 4, 2 and 1 wide, so 20 becomes 5. A smaller request, such as 2 for 300x200, is kept.
TEST_F(TextureTest, LevelCounts) {
  const struct {
    UINT width, height, levels, expected;
  } cases[] = {{256, 256, 0, 9}, {16, 8, 20, 5}, {1, 1, 0, 1}, {1, 1, 5, 1}, {300, 200, 2, 2}};
  for (const auto& c : cases) {
    Texture2D* texture = Make(c.width, c.height, c.levels, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED);
    ASSERT_TRUE(texture);
    EXPECT_EQ(texture->GetLevelCount(), c.expected) << c.width << "x" << c.height;
    EXPECT_EQ(texture->data.texture->mipmapLevelCount(), c.expected);
    D3DSURFACE_DESC desc{};
    // The count itself is the first level index out of range.
    EXPECT_EQ(texture->GetLevelDesc(c.expected, &desc), D3DERR_INVALIDCALL);
    ASSERT_EQ(texture->GetLevelDesc(c.expected - 1, &desc), D3D_OK);
    EXPECT_EQ(desc.Width, std::max<UINT>(1, c.width >> (c.expected - 1)));
    texture->Release();
  }
}

TEST_F(TextureTest, RefusedCreations) {
  HookAllocator hook;
  // A non-null start value shows that a failed creation writes null into the caller's pointer.
  IDirect3DTexture9* texture = reinterpret_cast<IDirect3DTexture9*>(uintptr_t{1});
  const auto lines = stderr_lines([&] {
    for (int i = 0; i < 3; i++)
      EXPECT_EQ(device->CreateTexture(8, 8, 1, 0, D3DFMT_R5G6B5, D3DPOOL_MANAGED, &texture, nullptr),
                D3DERR_INVALIDCALL);
  });
  // Three attempts give one line, so the message is not repeated for a format already reported. 23
  // is the numeric value of D3DFMT_R5G6B5.
  EXPECT_EQ(lines, std::vector<std::string>{"[d3d9metal] unsupported texture format 23"});
  EXPECT_EQ(texture, nullptr);
  EXPECT_EQ(device->CreateTexture(0, 8, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &texture, nullptr), D3DERR_INVALIDCALL);
  IDirect3DCubeTexture9* cube = nullptr;
  EXPECT_EQ(device->CreateCubeTexture(0, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &cube, nullptr), D3DERR_INVALIDCALL);
  // A size too big for the device gets a different error from the zero sizes above, and the out
  // pointer is again null.
  ExpectValidation(1, [&] {
    EXPECT_EQ(device->CreateTexture(20000, 20000, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &texture, nullptr),
              D3DERR_OUTOFVIDEOMEMORY);
  });
  EXPECT_EQ(texture, nullptr);
  // A system-memory texture whose memory cannot be had leaves nothing behind either.
  hook.refuse(true);
  EXPECT_EQ(device->CreateTexture(8, 8, 0, 0, D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM, &texture, nullptr), E_OUTOFMEMORY);
  hook.refuse(false);
  EXPECT_EQ(device->CreateTexture(8, 8, 0, 0, D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM, nullptr, nullptr),
            D3DERR_INVALIDCALL);
  // Equal counts show that the refused creations leaked no hook memory.
  EXPECT_EQ(hook.allocations().size(), hook.frees().size());
}

// The locks build on each other: expected follows what the GPU texture should hold after each
// unlock, so the order of the steps matters.
TEST_F(TextureTest, LockStatesOfADefaultPoolLevel) {
  HookAllocator hook;
  Texture2D* texture = Make(16, 16, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT);
  ASSERT_TRUE(texture);
  // Reads the whole level from the GPU texture, not from lock memory; 64 is the row size, 16
  // texels of 4 bytes.
  const auto gpu_level = [&] {
    std::vector<u8> bytes(16 * 16 * 4);
    texture->data.texture->getBytes(bytes.data(), 64, plat::gpu::RegionMake2D(0, 0, 16, 16), 0);
    return bytes;
  };
  // Unlocking a level that is not locked is an error.
  EXPECT_EQ(texture->UnlockRect(0), D3DERR_INVALIDCALL);

  D3DLOCKED_RECT lock{};
  const RECT part{4, 2, 8, 6};
  ASSERT_EQ(texture->LockRect(0, &lock, &part, 0), D3D_OK);
  EXPECT_EQ(lock.Pitch, 64);
  // The first lock reads zeros; the pointer lies in hook memory at the rectangle.
  const u8* base = static_cast<u8*>(lock.pBits) - (2 * 64 + 4 * 4);
  EXPECT_TRUE(hook.owns(base, 16 * 16 * 4));
  EXPECT_EQ(std::vector<u8>(base, base + 16 * 16 * 4), std::vector<u8>(16 * 16 * 4, 0));
  std::memset(const_cast<u8*>(base), 0xAB, 16 * 16 * 4);  // also outside the rectangle
  ASSERT_EQ(texture->UnlockRect(0), D3D_OK);
  std::vector<u8> expected(16 * 16 * 4, 0);
  // Only rows 2 to 5 and bytes 16 to 31 of each may have changed, although the whole level was
  // filled in lock memory.
  for (int y = 2; y < 6; y++) std::memset(&expected[y * 64 + 4 * 4], 0xAB, 16);
  EXPECT_EQ(gpu_level(), expected);
  // A static texture gives its lock memory back after the upload.
  EXPECT_EQ(texture->data.locks[0].mem.ptr, nullptr);

  ASSERT_EQ(texture->LockRect(0, &lock, nullptr, 0), D3D_OK);
  // The lock memory was given back after the first upload, so these bytes must have been fetched
  // from the GPU texture.
  EXPECT_EQ(Bytes(lock, expected.size()), expected);
  static_cast<u8*>(lock.pBits)[0] = 0x11;
  ASSERT_EQ(texture->UnlockRect(0), D3D_OK);
  expected[0] = 0x11;
  EXPECT_EQ(gpu_level(), expected);

  // A discarding lock of a static texture (its copy given back at the upload): zeros.
  ASSERT_EQ(texture->LockRect(0, &lock, nullptr, D3DLOCK_DISCARD), D3D_OK);
  EXPECT_EQ(Bytes(lock, expected.size()), std::vector<u8>(expected.size(), 0));
  // The discarding lock covers the whole level, and its unlock uploads all of it. Copying the old
  // bytes back keeps expected valid for the next step.
  std::memcpy(lock.pBits, expected.data(), expected.size());
  ASSERT_EQ(texture->UnlockRect(0), D3D_OK);

  // Read-only: nothing goes up.
  ASSERT_EQ(texture->LockRect(0, &lock, nullptr, D3DLOCK_READONLY), D3D_OK);
  EXPECT_EQ(Bytes(lock, expected.size()), expected);
  // This write goes to lock memory alone; the comparison after the unlock would show it if it were
  // uploaded.
  static_cast<u8*>(lock.pBits)[1] = 0x22;
  ASSERT_EQ(texture->UnlockRect(0), D3D_OK);
  EXPECT_EQ(gpu_level(), expected);
  texture->Release();
  EXPECT_EQ(hook.allocations().size(), hook.frees().size());
}

// Unlike a static texture, a dynamic one holds on to its lock memory after the upload. The second
// lock returns the same address with the old bytes, even though it asks to discard them.
TEST_F(TextureTest, ADynamicTextureKeepsItsCopy) {
  Texture2D* texture = Make(8, 8, 1, D3DUSAGE_DYNAMIC, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT);
  ASSERT_TRUE(texture);
  D3DLOCKED_RECT lock{};
  ASSERT_EQ(texture->LockRect(0, &lock, nullptr, D3DLOCK_DISCARD), D3D_OK);
  std::memset(lock.pBits, 0x5A, 8 * 8 * 4);
  void* first = lock.pBits;
  ASSERT_EQ(texture->UnlockRect(0), D3D_OK);
  ASSERT_EQ(texture->LockRect(0, &lock, nullptr, D3DLOCK_DISCARD), D3D_OK);
  EXPECT_EQ(lock.pBits, first);
  EXPECT_EQ(Bytes(lock, 8 * 8 * 4), std::vector<u8>(8 * 8 * 4, 0x5A));
  ASSERT_EQ(texture->UnlockRect(0), D3D_OK);
  texture->Release();
}

TEST_F(TextureTest, BlockCompressedOffsetsAndUploads) {
  Texture2D* texture = Make(64, 64, 0, 0, D3DFMT_DXT1, D3DPOOL_MANAGED);
  ASSERT_TRUE(texture);
  D3DLOCKED_RECT whole{}, part{};
  // Level 2 is 16x16 texels, or 4x4 blocks of 8 bytes, hence a pitch of 32. The read-only lock
  // avoids an upload.
  ASSERT_EQ(texture->LockRect(2, &whole, nullptr, D3DLOCK_READONLY), D3D_OK);
  EXPECT_EQ(whole.Pitch, 32);
  ASSERT_EQ(texture->UnlockRect(2), D3D_OK);
  const RECT at{8, 8, 12, 12};
  ASSERT_EQ(texture->LockRect(2, &part, &at, 0), D3D_OK);
  // Texel (8, 8) is block (2, 2), so the offset is 2 * 32 + 2 * 8 = 80.
  EXPECT_EQ(static_cast<u8*>(part.pBits) - texture->data.locks[2].mem.ptr, 80);
  std::memset(part.pBits, 0x77, 8);  // the one block at (2, 2)
  ASSERT_EQ(texture->UnlockRect(2), D3D_OK);
  std::vector<u8> level(32 * 4);
  texture->data.texture->getBytes(level.data(), 32, plat::gpu::RegionMake2D(0, 0, 16, 16), 2);
  std::vector<u8> expected(32 * 4, 0);
  std::memset(&expected[2 * 32 + 2 * 8], 0x77, 8);
  EXPECT_EQ(level, expected);

  // Misaligned edges are refused unless they are the level's own (level 5 is 2x2).
  for (const RECT& bad : {RECT{2, 0, 8, 4}, RECT{0, 0, 6, 4}, RECT{0, 1, 4, 4}})
    EXPECT_EQ(texture->LockRect(2, &part, &bad, 0), D3DERR_INVALIDCALL);
  // Its right and bottom edges are not multiples of 4 but match the level's size. The level still
  // takes one whole block, hence the pitch of 8.
  const RECT edge{0, 0, 2, 2};
  EXPECT_EQ(texture->LockRect(5, &part, &edge, 0), D3D_OK);
  EXPECT_EQ(part.Pitch, 8);
  EXPECT_EQ(texture->UnlockRect(5), D3D_OK);
  texture->Release();
}

TEST_F(TextureTest, RectanglesAndBoxesOutsideTheLevelAreRefused) {
  Texture2D* texture = Make(16, 8, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED);
  ASSERT_TRUE(texture);
  D3DLOCKED_RECT lock{};
  // A negative edge, one past the width, one past the height, then left beyond right and top
  // beyond bottom.
  for (const RECT& bad : {RECT{-1, 0, 4, 4}, RECT{0, 0, 17, 4}, RECT{0, 0, 4, 9}, RECT{5, 0, 4, 4}, RECT{0, 5, 4, 4}})
    EXPECT_EQ(texture->LockRect(0, &lock, &bad, 0), D3DERR_INVALIDCALL);
  // A refused lock must not leave the level marked as locked, or later locks would be affected.
  EXPECT_FALSE(texture->data.locks[0].locked);
  EXPECT_EQ(texture->LockRect(1, &lock, nullptr, 0), D3DERR_INVALIDCALL);
  EXPECT_EQ(texture->LockRect(0, nullptr, nullptr, 0), D3DERR_INVALIDCALL);
  // An empty rectangle locks and uploads nothing.
  const RECT empty{3, 3, 3, 5};
  ASSERT_EQ(texture->LockRect(0, &lock, &empty, 0), D3D_OK);
  ASSERT_EQ(texture->UnlockRect(0), D3D_OK);
  EXPECT_FALSE(texture->data.locks[0].hasData);
  texture->Release();

  IDirect3DVolumeTexture9* volume = nullptr;
  ASSERT_EQ(device->CreateVolumeTexture(8, 8, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &volume, nullptr), D3D_OK);
  D3DLOCKED_BOX box{};
  // Box members run left, top, right, bottom, front, back: the first is too wide, the second too
  // deep, and the other two have front and back or left and right reversed.
  for (const D3DBOX& bad :
       {D3DBOX{0, 0, 9, 8, 0, 4}, D3DBOX{0, 0, 8, 8, 0, 5}, D3DBOX{0, 0, 8, 8, 3, 2}, D3DBOX{4, 0, 2, 8, 0, 4}})
    EXPECT_EQ(volume->LockBox(0, &box, &bad, 0), D3DERR_INVALIDCALL);
  volume->Release();
}

// Running out of memory for one level must not harm another. Level 0 gets its copy before
// allocations are refused; level 1 then needs a new one and fails without becoming locked.
TEST_F(TextureTest, NoLockMemoryKeepsTheLevelsMemory) {
  HookAllocator hook;
  Texture2D* texture = Make(8, 8, 2, D3DUSAGE_DYNAMIC, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT);
  ASSERT_TRUE(texture);
  D3DLOCKED_RECT lock{};
  ASSERT_EQ(texture->LockRect(0, &lock, nullptr, 0), D3D_OK);
  std::memset(lock.pBits, 0x42, 8 * 8 * 4);
  ASSERT_EQ(texture->UnlockRect(0), D3D_OK);
  hook.refuse(true);
  EXPECT_EQ(texture->LockRect(1, &lock, nullptr, 0), E_OUTOFMEMORY);
  EXPECT_FALSE(texture->data.locks[1].locked);
  // Level 0 still has its copy and locks without new memory.
  ASSERT_EQ(texture->LockRect(0, &lock, nullptr, D3DLOCK_DISCARD), D3D_OK);
  EXPECT_EQ(Bytes(lock, 8 * 8 * 4), std::vector<u8>(8 * 8 * 4, 0x42));
  ASSERT_EQ(texture->UnlockRect(0), D3D_OK);
  hook.refuse(false);
  texture->Release();
  EXPECT_EQ(hook.allocations().size(), hook.frees().size());
}

TEST_F(TextureTest, CubeFacesAndVolumeSlices) {
  HookAllocator hook;
  IDirect3DCubeTexture9* cube = nullptr;
  ASSERT_EQ(device->CreateCubeTexture(4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &cube, nullptr), D3D_OK);
  auto* c = static_cast<CubeTexture*>(cube);
  // All six faces are written before any is read back, so a face that lands in another's slice
  // shows up below.
  for (u32 face = 0; face < 6; face++) {
    D3DLOCKED_RECT lock{};
    ASSERT_EQ(cube->LockRect(D3DCUBEMAP_FACES(face), 0, &lock, nullptr, 0), D3D_OK);
    EXPECT_TRUE(hook.owns(lock.pBits, 64));
    std::memset(lock.pBits, 0x10 + face, 64);
    ASSERT_EQ(cube->UnlockRect(D3DCUBEMAP_FACES(face), 0), D3D_OK);
  }
  for (u32 face = 0; face < 6; face++) {
    std::vector<u8> bytes(64);
    c->data.texture->getBytes(bytes.data(), 16, 0, plat::gpu::RegionMake2D(0, 0, 4, 4), 0, face);
    EXPECT_EQ(bytes, std::vector<u8>(64, 0x10 + face)) << face;
  }
  D3DLOCKED_RECT lock{};
  // Faces run from 0 to 5, so 6 is the first one out of range.
  EXPECT_EQ(cube->LockRect(D3DCUBEMAP_FACES(6), 0, &lock, nullptr, 0), D3DERR_INVALIDCALL);
  cube->Release();

  IDirect3DVolumeTexture9* volume = nullptr;
  ASSERT_EQ(device->CreateVolumeTexture(4, 4, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &volume, nullptr), D3D_OK);
  auto* v = static_cast<VolumeTexture*>(volume);
  D3DLOCKED_BOX box{};
  // Two by two texels at x 1, y 1 in slice 2 alone. The offset checked below is 2 slices of 64,
  // one row of 16 and one texel of 4, or 148 bytes.
  const D3DBOX slice2{1, 1, 3, 3, 2, 3};
  ASSERT_EQ(volume->LockBox(0, &box, &slice2, 0), D3D_OK);
  EXPECT_EQ(box.RowPitch, 16);
  EXPECT_EQ(box.SlicePitch, 64);
  EXPECT_EQ(static_cast<u8*>(box.pBits) - v->data.locks[0].mem.ptr, 2 * 64 + 16 + 4);
  EXPECT_TRUE(hook.owns(box.pBits, 1));
  for (int y = 0; y < 2; y++) std::memset(static_cast<u8*>(box.pBits) + y * 16, 0x99, 8);
  ASSERT_EQ(volume->UnlockBox(0), D3D_OK);
  std::vector<u8> bytes(4 * 64);
  v->data.texture->getBytes(bytes.data(), 16, 64, plat::gpu::RegionMake3D(0, 0, 0, 4, 4, 4), 0, 0);
  std::vector<u8> expected(4 * 64, 0);
  // The texels around the box and the other three slices must stay zero.
  for (int y = 1; y < 3; y++) std::memset(&expected[2 * 64 + y * 16 + 4], 0x99, 8);
  EXPECT_EQ(bytes, expected);
  D3DVOLUME_DESC desc{};
  ASSERT_EQ(volume->GetLevelDesc(0, &desc), D3D_OK);
  EXPECT_EQ(desc.Depth, 4u);
  EXPECT_EQ(desc.Type, D3DRTYPE_VOLUME);
  volume->Release();
  EXPECT_EQ(hook.allocations().size(), hook.frees().size());
}

TEST_F(TextureTest, LevelViews) {
  Texture2D* texture = Make(16, 16, 0, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED);
  ASSERT_TRUE(texture);
  IDirect3DSurface9 *a = nullptr, *b = nullptr;
  ASSERT_EQ(texture->GetSurfaceLevel(1, &a), D3D_OK);
  // The view handed out holds one reference on the texture. Asking for the same level again
  // returns the same surface and leaves the texture's count alone.
  EXPECT_EQ(texture->refs.load(), 2);
  ASSERT_EQ(texture->GetSurfaceLevel(1, &b), D3D_OK);
  EXPECT_EQ(a, b);
  EXPECT_EQ(texture->refs.load(), 2);
  D3DSURFACE_DESC desc{};
  ASSERT_EQ(a->GetDesc(&desc), D3D_OK);
  EXPECT_EQ(desc.Width, 8u);
  void* container = nullptr;
  ASSERT_EQ(a->GetContainer(IID{}, &container), D3D_OK);
  EXPECT_EQ(container, static_cast<IDirect3DTexture9*>(texture));
  EXPECT_EQ(texture->refs.load(), 3);
  // Gives back the reference that GetContainer added, not the one from the creation, which is
  // released further down.
  texture->Release();
  b->Release();
  EXPECT_EQ(texture->refs.load(), 2);
  // Released while the guest holds its surface: the texture stays.
  EXPECT_EQ(texture->Release(), 1u);
  D3DLOCKED_RECT lock{};
  ASSERT_EQ(a->LockRect(&lock, nullptr, 0), D3D_OK);
  EXPECT_EQ(lock.Pitch, 32);
  ASSERT_EQ(a->UnlockRect(), D3D_OK);
  // A 16x16 texture has the levels 0 to 4.
  EXPECT_EQ(texture->GetSurfaceLevel(5, &b), D3DERR_INVALIDCALL);
  // After this neither texture nor the surface pointers may be used.
  a->Release();  // the last reference: texture and views go

  IDirect3DSurface9* back = nullptr;
  ASSERT_EQ(device->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &back), D3D_OK);
  // The back buffer is not a level of a texture, so it has no container to return.
  EXPECT_EQ(back->GetContainer(IID{}, &container), D3DERR_INVALIDCALL);
  back->Release();
}

TEST_F(TextureTest, TexDataOfTexturesOnly) {
  Texture2D* texture = Make(4, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED);
  ASSERT_TRUE(texture);
  EXPECT_EQ(TexDataOf(texture), &texture->data);
  EXPECT_EQ(TexDataOf(nullptr), nullptr);
  // SetLOD returns the previous value. The new one is kept as given, even though this texture has
  // a single level.
  EXPECT_EQ(texture->SetLOD(3), 0u);
  EXPECT_EQ(texture->GetLOD(), 3u);
  EXPECT_EQ(texture->GetType(), D3DRTYPE_TEXTURE);
  texture->Release();
}

TEST_F(TextureTest, ARenderTargetLevelTakesItsBytes) {
  Texture2D* texture = Make(8, 8, 1, D3DUSAGE_RENDERTARGET, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT);
  ASSERT_TRUE(texture);
  // The CPU cannot read private storage directly, which is why the result is fetched with
  // ReadTexture instead of getBytes.
  EXPECT_EQ(texture->data.texture->storageMode(), plat::gpu::StorageMode::Private);
  D3DLOCKED_RECT lock{};
  const RECT part{2, 2, 6, 6};
  ASSERT_EQ(texture->LockRect(0, &lock, &part, 0), D3D_OK);
  // Writes four rows of four texels and steps by the pitch of the lock, since the rectangle is
  // narrower than the level.
  for (int y = 0; y < 4; y++) std::memset(static_cast<u8*>(lock.pBits) + y * lock.Pitch, 0xC3, 16);
  ASSERT_EQ(texture->UnlockRect(0), D3D_OK);
  std::vector<u8> expected(8 * 8 * 4, 0);
  for (int y = 2; y < 6; y++) std::memset(&expected[y * 32 + 8], 0xC3, 16);
  EXPECT_EQ(ReadTexture(*device, texture->data.texture, 0, 0, 32), expected);
  texture->Release();
}

TEST_F(TextureTest, StandaloneSurfaces) {
  HookAllocator hook;
  IDirect3DSurface9* surface = nullptr;
  ASSERT_EQ(device->CreateOffscreenPlainSurface(6, 6, D3DFMT_DXT1, D3DPOOL_SYSTEMMEM, &surface, nullptr), D3D_OK);
  auto* s = static_cast<SurfaceImpl*>(surface);
  // 6x6 texels round up to 2x2 blocks of 8 bytes: 32 bytes in all and a pitch of 16. A
  // system-memory surface has its shadow memory and no GPU texture.
  EXPECT_EQ(s->shadow.len, 32u);
  EXPECT_EQ(s->texture, nullptr);
  EXPECT_TRUE(hook.owns(s->shadow.ptr, 32));
  EXPECT_EQ(std::vector<u8>(s->shadow.ptr, s->shadow.ptr + 32), std::vector<u8>(32, 0));
  u32 pitch = 0;
  EXPECT_EQ(s->shadowPtr(&pitch), s->shadow.ptr);
  EXPECT_EQ(pitch, 16u);
  surface->Release();

  ASSERT_EQ(device->CreateOffscreenPlainSurface(16, 8, D3DFMT_DXT5, D3DPOOL_SYSTEMMEM, &surface, nullptr), D3D_OK);
  s = static_cast<SurfaceImpl*>(surface);
  D3DLOCKED_RECT lock{};
  const RECT at{8, 4, 12, 8};
  ASSERT_EQ(surface->LockRect(&lock, &at, 0), D3D_OK);
  EXPECT_EQ(lock.Pitch, 64);
  // DXT5 blocks take 16 bytes, so 16 texels make a row of 64. Texel (8, 4) is block (2, 1), at
  // offset 96.
  EXPECT_EQ(static_cast<u8*>(lock.pBits) - s->shadow.ptr, 1 * 64 + 2 * 16);
  const RECT misaligned{6, 4, 12, 8}, outside{8, 4, 20, 8};
  EXPECT_EQ(surface->LockRect(&lock, &misaligned, 0), D3DERR_INVALIDCALL);
  EXPECT_EQ(surface->LockRect(&lock, &outside, 0), D3DERR_INVALIDCALL);
  // The first lock is still held; the two refused calls did not end it, so this succeeds.
  EXPECT_EQ(surface->UnlockRect(), D3D_OK);
  surface->Release();
  EXPECT_EQ(hook.allocations().size(), hook.frees().size());

  hook.refuse(true);
  EXPECT_EQ(device->CreateOffscreenPlainSurface(8, 8, D3DFMT_A8R8G8B8, D3DPOOL_SCRATCH, &surface, nullptr),
            E_OUTOFMEMORY);
}

TEST_F(TextureTest, RenderTargetsAndDepthSurfaces) {
  IDirect3DSurface9* surface = nullptr;
  ASSERT_EQ(device->CreateRenderTarget(32, 16, D3DFMT_A8R8G8B8, D3DMULTISAMPLE_TYPE(4), 0, 0, &surface, nullptr),
            D3D_OK);
  auto* s = static_cast<SurfaceImpl*>(surface);
  // A multisampled colour target has two textures: the four-sample one and a single-sample one
  // beside it. The depth surface below has just one, with four samples.
  ASSERT_TRUE(s->texture && s->msaaTexture);
  EXPECT_EQ(s->texture->sampleCount(), 1u);
  EXPECT_EQ(s->msaaTexture->sampleCount(), 4u);
  EXPECT_EQ(s->desc.Usage, D3DUSAGE_RENDERTARGET);
  EXPECT_EQ(s->desc.MultiSampleType, D3DMULTISAMPLE_TYPE(4));
  D3DLOCKED_RECT lock{};
  EXPECT_EQ(surface->LockRect(&lock, nullptr, 0), D3DERR_INVALIDCALL);
  surface->Release();

  ASSERT_EQ(device->CreateDepthStencilSurface(32, 16, D3DFMT_D24S8, D3DMULTISAMPLE_TYPE(4), 0, 0, &surface, nullptr),
            D3D_OK);
  s = static_cast<SurfaceImpl*>(surface);
  ASSERT_TRUE(s->texture);
  EXPECT_EQ(s->texture->sampleCount(), 4u);
  EXPECT_EQ(s->msaaTexture, nullptr);
  EXPECT_TRUE(s->isDepth);
  surface->Release();

  surface = reinterpret_cast<IDirect3DSurface9*>(uintptr_t{1});
  for (DWORD quality : {2u, 3u})
    EXPECT_EQ(
        device->CreateRenderTarget(32, 16, D3DFMT_A8R8G8B8, D3DMULTISAMPLE_NONMASKABLE, quality, 0, &surface, nullptr),
        D3DERR_INVALIDCALL);
  // Neither a block-compressed format nor the unsupported R5G6B5 can be a render target, and a
  // null out pointer is refused as well.
  EXPECT_EQ(device->CreateRenderTarget(32, 16, D3DFMT_DXT5, D3DMULTISAMPLE_NONE, 0, 0, &surface, nullptr),
            D3DERR_INVALIDCALL);
  EXPECT_EQ(device->CreateRenderTarget(32, 16, D3DFMT_R5G6B5, D3DMULTISAMPLE_NONE, 0, 0, &surface, nullptr),
            D3DERR_INVALIDCALL);
  EXPECT_EQ(device->CreateRenderTarget(32, 16, D3DFMT_A8R8G8B8, D3DMULTISAMPLE_NONE, 0, 0, nullptr, nullptr),
            D3DERR_INVALIDCALL);
  ExpectValidation(1, [&] {
    EXPECT_EQ(device->CreateRenderTarget(20000, 16, D3DFMT_A8R8G8B8, D3DMULTISAMPLE_NONE, 0, 0, &surface, nullptr),
              D3DERR_OUTOFVIDEOMEMORY);
  });

  // A block-compressed plain surface in video memory is made, without render-target use.
  ASSERT_EQ(device->CreateOffscreenPlainSurface(16, 16, D3DFMT_DXT5, D3DPOOL_DEFAULT, &surface, nullptr), D3D_OK);
  s = static_cast<SurfaceImpl*>(surface);
  ASSERT_TRUE(s->texture);
  EXPECT_EQ(s->texture->usage() & plat::gpu::TextureUsageRenderTarget, 0u);
  EXPECT_EQ(s->texture->pixelFormat(), plat::gpu::PixelFormat::BC3_RGBA);
  surface->Release();
}

}  // namespace
}  // namespace renderer_test
