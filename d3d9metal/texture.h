// The three texture classes and their shared storage: where the bytes of a guest lock live, when they are
// uploaded to the GPU and when read back, and the level views (surfaces) of each level and face.
#pragma once
#include <algorithm>
#include <atomic>
#include <cstddef>
#include <memory>
#include <vector>

#include "d3d9metal/d3d9_stubs.h"
#include "d3d9metal/formats.h"
#include "plat/gpu.h"
#include "recomp/types.h"

namespace d3d9metal {

class Device;
class SurfaceImpl;

// Memory the guest may write through: HostAlloc with alignment 64, back through HostFree.
struct Bytes {
  u8* ptr = nullptr;
  size_t len = 0;
  void reset();
  // Makes len size, keeping the old contents up to the smaller size and zeroing the rest; false (the old
  // memory kept) when no memory comes back.
  bool ensure(size_t size);
};

struct TexData {
  // Lock state of one subresource of a default or managed texture.
  struct Lock {
    Bytes mem;  // the CPU copy handed to the guest
    RECT rect{};
    D3DBOX box{};
    bool locked = false;
    bool hasData = false;  // uploaded at least once
    DWORD flags = 0;
  };

  TexData() = default;
  TexData(const TexData&) = delete;
  TexData& operator=(const TexData&) = delete;
  ~TexData();

  HRESULT init(Device* device, D3DRESOURCETYPE type, u32 width, u32 height, u32 depth, u32 levels, DWORD usage,
               D3DFORMAT format, D3DPOOL pool);
  HRESULT lockRect(u32 face, u32 level, D3DLOCKED_RECT* out, const RECT* rect, DWORD flags);
  HRESULT unlockRect(u32 face, u32 level);
  HRESULT lockBox(u32 level, D3DLOCKED_BOX* out, const D3DBOX* box, DWORD flags);
  HRESULT unlockBox(u32 level);
  // The view of a subresource, made on first request (no reference taken); null when out of range.
  SurfaceImpl* surface(u32 face, u32 level, IUnknown* container);
  void destroySurfaces();

  bool cpuOnly() const { return pool == D3DPOOL_SYSTEMMEM || pool == D3DPOOL_SCRATCH; }
  u32 levelWidth(u32 level) const { return std::max<u32>(1, width >> level); }
  u32 levelHeight(u32 level) const { return std::max<u32>(1, height >> level); }
  u32 levelDepth(u32 level) const { return std::max<u32>(1, depth >> level); }
  size_t index(u32 face, u32 level) const { return level + face * levels; }

  Device* device = nullptr;
  D3DRESOURCETYPE type = D3DRTYPE_TEXTURE;
  u32 width = 0, height = 0, depth = 1;
  u32 levels = 0;
  u32 faces = 1;
  DWORD usage = 0;
  D3DFORMAT format = D3DFMT_UNKNOWN;
  D3DPOOL pool = D3DPOOL_DEFAULT;
  const FmtInfo* fmt = nullptr;
  std::shared_ptr<plat::gpu::Texture> texture;
  std::shared_ptr<plat::gpu::Texture> srgbView;
  std::vector<Bytes> sysmem;  // system-memory and scratch pools: the only storage
  std::vector<Lock> locks;    // default and managed pools
  std::vector<SurfaceImpl*> surfaces;
  std::atomic<i32> readsIssued{0}, readsDone{0};
};

// The byte offset of a rectangle's top left corner in memory of the given row pitch: whole blocks for
// compressed formats.
size_t RectOffset(const FmtInfo& fmt, u32 pitch, LONG left, LONG top);
// Whether rect lies inside a level of the given size, is not inverted and, for a compressed format, starts
// and ends on block edges (or the level's own edge).
bool RectFits(const FmtInfo& fmt, const RECT& rect, u32 width, u32 height);

// What the three texture classes share: the count, the device, the storage and the level of detail.
template <class Self, class Stub>
class TextureObject : public Stub {
 public:
  explicit TextureObject(Device* device) : device(device) {}
  ULONG AddRef() override { return static_cast<ULONG>(refs.fetch_add(1) + 1); }
  // At 0 the views go first, then the storage with the object.
  ULONG Release() override {
    const i32 left = refs.fetch_sub(1) - 1;
    if (left == 0) {
      data.destroySurfaces();
      delete static_cast<Self*>(this);
    }
    return static_cast<ULONG>(left);
  }
  HRESULT GetDevice(IDirect3DDevice9** ppDevice) override;
  // Kept and answered; sampling does not use it.
  DWORD SetLOD(DWORD LODNew) override {
    const DWORD old = lod;
    lod = LODNew;
    return old;
  }
  DWORD GetLOD() override { return lod; }
  DWORD GetLevelCount() override { return data.levels; }

  Device* device;
  std::atomic<i32> refs{1};
  TexData data;
  DWORD lod = 0;
};

class Texture2D final : public TextureObject<Texture2D, Stub_IDirect3DTexture9> {
 public:
  using TextureObject::TextureObject;
  HRESULT GetLevelDesc(UINT Level, D3DSURFACE_DESC* pDesc) override;
  HRESULT GetSurfaceLevel(UINT Level, IDirect3DSurface9** ppSurfaceLevel) override;
  HRESULT LockRect(UINT Level, D3DLOCKED_RECT* pLockedRect, const RECT* pRect, DWORD Flags) override;
  HRESULT UnlockRect(UINT Level) override;
};

class CubeTexture final : public TextureObject<CubeTexture, Stub_IDirect3DCubeTexture9> {
 public:
  using TextureObject::TextureObject;
  HRESULT GetLevelDesc(UINT Level, D3DSURFACE_DESC* pDesc) override;
  HRESULT GetCubeMapSurface(D3DCUBEMAP_FACES FaceType, UINT Level, IDirect3DSurface9** ppCubeMapSurface) override;
  HRESULT LockRect(D3DCUBEMAP_FACES FaceType, UINT Level, D3DLOCKED_RECT* pLockedRect, const RECT* pRect,
                   DWORD Flags) override;
  HRESULT UnlockRect(D3DCUBEMAP_FACES FaceType, UINT Level) override;
};

class VolumeTexture final : public TextureObject<VolumeTexture, Stub_IDirect3DVolumeTexture9> {
 public:
  using TextureObject::TextureObject;
  HRESULT GetLevelDesc(UINT Level, D3DVOLUME_DESC* pDesc) override;
  HRESULT LockBox(UINT Level, D3DLOCKED_BOX* pLockedVolume, const D3DBOX* pBox, DWORD Flags) override;
  HRESULT UnlockBox(UINT Level) override;
};

// Writes a region of a texture's level and slice from bytes: directly into shared storage, through a staging
// buffer and a blit on the device's command buffer into private storage (which the CPU cannot write).
void UploadRegion(Device& device, const std::shared_ptr<plat::gpu::Texture>& texture, const FmtInfo& fmt, u64 level,
                  u64 slice, plat::gpu::Region region, const u8* bytes, u64 bytesPerRow, u64 bytesPerImage);

// The storage of a texture object (GetType 3, 4 or 5), else null.
TexData* TexDataOf(IDirect3DBaseTexture9* texture);

}  // namespace d3d9metal
