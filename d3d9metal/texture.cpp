/*
 * Implements texture storage and the three texture classes over it. TexData::init picks one of two
 * forms: CPU-only textures keep every level in sysmem and hand out pointers into it, while GPU
 * textures lend lock memory for a level and upload the locked region on unlock. The lock and
 * unlock calls must pair up per subresource, since unlock reads the flags and region that lock
 * stored. Views of single levels are made on demand and belong to the TexData, and gMutex guards
 * the lock state and the view table.
 */
#include "d3d9metal/texture.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <string>

#include "d3d9metal/common.h"
#include "d3d9metal/device.h"
#include "d3d9metal/host_memory.h"
#include "d3d9metal/surface.h"

namespace d3d9metal {

namespace gpu = plat::gpu;

namespace {

// True when the region covers no pixels, in which case unlockRect skips the upload.
bool Empty(const RECT& r) { return r.left == r.right || r.top == r.bottom; }

// Inside [0, size], not inverted, and on block edges (or the level's own edge) for compressed formats.
bool SpanFits(const FmtInfo& fmt, i64 start, i64 end, u32 size) {
  // The 64-bit parameters take both the signed RECT edges and the unsigned box edges without
  // wrapping, so a negative edge is caught here.
  if (start < 0 || start > end || end > static_cast<i64>(size)) return false;
  if (!fmt.compressed) return true;
  // On a compressed level 10 wide, 4 to 8 and 8 to 10 pass, but 4 to 6 fails because it cuts a
  // block inside the level.
  return start % 4 == 0 && (end % 4 == 0 || end == static_cast<i64>(size));
}

// Front and back need no block alignment, since blocks span only width and height.
bool BoxFits(const FmtInfo& fmt, const D3DBOX& b, u32 width, u32 height, u32 depth) {
  return SpanFits(fmt, b.Left, b.Right, width) && SpanFits(fmt, b.Top, b.Bottom, height) && b.Front <= b.Back &&
         b.Back <= depth;
}

}  // namespace

// Clears pointer and length too, so that a later ensure allocates afresh with zeroed bytes.
void Bytes::reset() {
  HostFree(ptr);
  ptr = nullptr;
  len = 0;
}

// Makes the block exactly size bytes. A block of that size is kept with its content; otherwise the
// common part is copied and any growth is zero. If allocation fails, the old block stays valid and
// unchanged.
bool Bytes::ensure(size_t size) {
  if (ptr && len == size) return true;
  // At least one byte is requested, so a size of 0 still yields a pointer, although len records 0.
  auto* fresh = static_cast<u8*>(HostAlloc(std::max<size_t>(size, 1), 64));
  if (!fresh) return false;
  std::memset(fresh, 0, std::max<size_t>(size, 1));
  if (ptr) std::memcpy(fresh, ptr, std::min(len, size));
  HostFree(ptr);
  ptr = fresh;
  len = size;
  return true;
}

size_t RectOffset(const FmtInfo& fmt, u32 pitch, LONG left, LONG top) {
  // For compressed formats bpp counts bytes per 4x4 block and pitch bytes per row of blocks. With
  // pitch 512, bpp 16, left 8 and top 4 the offset is 1 * 512 + 2 * 16 = 544.
  if (fmt.compressed) return static_cast<size_t>(top / 4) * pitch + static_cast<size_t>(left / 4) * fmt.bpp;
  return static_cast<size_t>(top) * pitch + static_cast<size_t>(left) * fmt.bpp;
}

bool RectFits(const FmtInfo& fmt, const RECT& rect, u32 width, u32 height) {
  return SpanFits(fmt, rect.left, rect.right, width) && SpanFits(fmt, rect.top, rect.bottom, height);
}

// Copies a region into one level and slice. The bytes pointer addresses the region's first pixel
// or block, while the row and image strides are those of the memory it lies in. Storage the CPU
// can reach is written at once; private storage goes through a staging buffer and a blit in the
// device's command buffer.
void UploadRegion(Device& device, const std::shared_ptr<gpu::Texture>& texture, const FmtInfo& fmt, u64 level,
                  u64 slice, gpu::Region region, const u8* bytes, u64 bytesPerRow, u64 bytesPerImage) {
  if (texture->storageMode() != gpu::StorageMode::Private) {
    texture->replaceRegion(region, level, slice, bytes, bytesPerRow, bytesPerImage);
    return;
  }
  const u64 rows = LevelRows(fmt, static_cast<u32>(region.size.height));
  // The last row counts only its own bytes, because a region that starts partway along a row would
  // otherwise be read past the end of the source. A 64-byte region row, 8 rows and a stride of
  // 1024 give 64 + 7 * 1024 = 7232 bytes for one slice.
  const u64 length = LevelPitch(fmt, static_cast<u32>(region.size.width)) + (rows - 1) * bytesPerRow +
                     (region.size.depth - 1) * bytesPerImage;
  std::shared_ptr<gpu::Buffer> staging = device.metalDevice->newBufferWithLength(length, 0);
  if (!staging) return;
  // The bytes are copied now, so the caller may free its memory on return even though the GPU runs
  // the blit later.
  std::memcpy(staging->contents(), bytes, length);
  // Metal allows one open encoder per command buffer, so the render pass must end before the blit
  // encoder starts.
  device.endPass();
  std::shared_ptr<gpu::BlitCommandEncoder> blit = device.commandBuffer()->blitCommandEncoder();
  blit->copyFromBuffer(staging, 0, bytesPerRow, bytesPerImage, region.size, texture, slice, level, region.origin);
  blit->endEncoding();
}

// Checks the request, fills the fields and allocates storage. On failure the object stays partly
// filled, and the caller has to release it.
HRESULT TexData::init(Device* device_, D3DRESOURCETYPE type_, u32 width_, u32 height_, u32 depth_, u32 levels_,
                      DWORD usage_, D3DFORMAT format_, D3DPOOL pool_) {
  if (width_ == 0 || height_ == 0 || depth_ == 0) return D3DERR_INVALIDCALL;
  device = device_;
  type = type_;
  width = width_;
  height = height_;
  depth = depth_;
  usage = usage_;
  format = format_;
  pool = pool_;
  fmt = GetFmt(format);
  if (!fmt || fmt->mtl == gpu::PixelFormat::Invalid) {
    // The format number is part of the key, so each unsupported format gets its own warning.
    const std::string key = "fmt" + std::to_string(format);
    WarnOnce(key.c_str(), "unsupported texture format %d", static_cast<int>(format));
    return D3DERR_INVALIDCALL;
  }
  faces = type == D3DRTYPE_CUBETEXTURE ? 6 : 1;
  const u32 full = FullChainLevels(width, height, type == D3DRTYPE_VOLUMETEXTURE ? depth : 1);
  // Zero asks for the full chain and larger requests are cut to it: with full at 9, a request of 0
  // or 12 gives 9 and a request of 3 stays 3.
  levels = levels_ == 0 ? full : std::min(levels_, full);
  // One slot per face and level, null until surface() is first asked for that view.
  surfaces.assign(static_cast<size_t>(faces) * levels, nullptr);

  if (cpuOnly()) {
    sysmem.resize(surfaces.size());
    for (u32 face = 0; face < faces; face++)
      for (u32 level = 0; level < levels; level++) {
        // The cast makes the product 64-bit before the rows and slices are multiplied in, which
        // keeps large levels from wrapping at 32 bits.
        const size_t size = static_cast<size_t>(LevelPitch(*fmt, levelWidth(level))) *
                            LevelRows(*fmt, levelHeight(level)) *
                            (type == D3DRTYPE_VOLUMETEXTURE ? levelDepth(level) : 1);
        // Levels allocated before a failure are freed by the destructor.
        if (!sysmem[index(face, level)].ensure(size)) return E_OUTOFMEMORY;
      }
    return D3D_OK;
  }

  // Only the bookkeeping is made here; each entry's memory is allocated at the first lock.
  locks.resize(surfaces.size());
  gpu::TextureDescriptor d;
  d.pixelFormat = fmt->mtl;
  d.width = width;
  d.height = height;
  d.mipmapLevelCount = levels;
  d.textureType = type == D3DRTYPE_VOLUMETEXTURE ? gpu::TextureType::Type3D
                  : type == D3DRTYPE_CUBETEXTURE ? gpu::TextureType::TypeCube
                                                 : gpu::TextureType::Type2D;
  if (type == D3DRTYPE_VOLUMETEXTURE) d.depth = depth;
  // The pixel format view flag is what lets the sRGB view below share this texture's storage.
  d.usage = gpu::TextureUsageShaderRead | gpu::TextureUsagePixelFormatView;
  const bool target = usage & D3DUSAGE_RENDERTARGET;
  if (target) d.usage |= gpu::TextureUsageRenderTarget;
  // This choice steers later transfers: shared textures are read and written directly by the CPU,
  // whereas render targets are private and take the staging path in UploadRegion.
  d.storageMode = target ? gpu::StorageMode::Private : gpu::StorageMode::Shared;
  if (fmt->swizzled) d.swizzle = SwizzleFor(*fmt);
  texture = device->metalDevice->newTextureWithDescriptor(d);
  if (!texture) return D3DERR_OUTOFVIDEOMEMORY;
  // Stays null for formats without an sRGB counterpart.
  if (fmt->srgb != gpu::PixelFormat::Invalid) srgbView = texture->newTextureViewWithPixelFormat(fmt->srgb);
  return D3D_OK;
}

// Hands out a pointer to the level, offset to the rectangle if there is one. The pitch is always
// that of the whole level, so rows of a partial lock are still a full level row apart.
HRESULT TexData::lockRect(u32 face, u32 level, D3DLOCKED_RECT* out, const RECT* rect, DWORD flags) {
  std::lock_guard lock(gMutex);
  if (!out || level >= levels || face >= faces) return D3DERR_INVALIDCALL;
  const u32 pitch = LevelPitch(*fmt, levelWidth(level));
  const u32 w = levelWidth(level), h = levelHeight(level);
  if (rect && !RectFits(*fmt, *rect, w, h)) return D3DERR_INVALIDCALL;
  u8* base;
  if (cpuOnly()) {
    WaitReadbacks(*device, readsIssued, readsDone);
    base = sysmem[index(face, level)].ptr;
  } else {
    Lock& l = locks[index(face, level)];
    // Memory covers the whole level even for a small rectangle. It may be new, because unlockRect
    // frees it for textures that are not dynamic.
    if (!l.mem.ensure(static_cast<size_t>(pitch) * LevelRows(*fmt, h))) return E_OUTOFMEMORY;
    // Earlier data is read back unless the caller discards it, and a level never written through a
    // lock starts as zeros. With discard on a level that has data, the memory is left as it
    // stands.
    if (!(flags & D3DLOCK_DISCARD) && l.hasData) {
      if (texture && texture->storageMode() != gpu::StorageMode::Private)
        texture->getBytes(l.mem.ptr, pitch, 0, gpu::RegionMake2D(0, 0, w, h), level, face);
    } else if (!l.hasData) {
      std::memset(l.mem.ptr, 0, l.mem.len);
    }
    l.locked = true;
    l.flags = flags;
    // Kept for unlockRect, which uploads exactly this area; without a rectangle that is the full
    // level.
    l.rect = rect ? *rect : RECT{0, 0, static_cast<LONG>(w), static_cast<LONG>(h)};
    base = l.mem.ptr;
  }
  out->Pitch = static_cast<INT>(pitch);
  out->pBits = base + (rect ? RectOffset(*fmt, pitch, rect->left, rect->top) : 0);
  return D3D_OK;
}

HRESULT TexData::unlockRect(u32 face, u32 level) {
  std::lock_guard lock(gMutex);
  if (level >= levels || face >= faces) return D3DERR_INVALIDCALL;
  // The caller wrote straight into the storage, so nothing is left to do.
  if (cpuOnly()) return D3D_OK;
  Lock& l = locks[index(face, level)];
  if (!l.locked) return D3DERR_INVALIDCALL;
  l.locked = false;
  // The lock is already marked as released, but hasData does not change, since nothing was
  // uploaded.
  if ((l.flags & D3DLOCK_READONLY) || Empty(l.rect)) return D3D_OK;
  l.hasData = true;
  const u32 pitch = LevelPitch(*fmt, levelWidth(level));
  const RECT& r = l.rect;
  UploadRegion(*device, texture, *fmt, level, face,
               gpu::RegionMake2D(r.left, r.top, r.right - r.left, r.bottom - r.top),
               l.mem.ptr + RectOffset(*fmt, pitch, r.left, r.top), pitch, 0);
  // UploadRegion has taken its copy by now. Dynamic textures keep the memory for their next lock;
  // for others it is given back, and the next lock reads the texture again.
  if (!(usage & D3DUSAGE_DYNAMIC)) l.mem.reset();
  return D3D_OK;
}

// The volume form of lockRect, always on face 0, with lock memory for all slices of the level.
HRESULT TexData::lockBox(u32 level, D3DLOCKED_BOX* out, const D3DBOX* box, DWORD flags) {
  std::lock_guard lock(gMutex);
  if (!out || level >= levels) return D3DERR_INVALIDCALL;
  const u32 w = levelWidth(level), h = levelHeight(level), d = levelDepth(level);
  if (box && !BoxFits(*fmt, *box, w, h, d)) return D3DERR_INVALIDCALL;
  const u32 rowPitch = LevelPitch(*fmt, w);
  const u32 slicePitch = rowPitch * LevelRows(*fmt, h);
  u8* base;
  if (cpuOnly()) {
    base = sysmem[index(0, level)].ptr;
  } else {
    Lock& l = locks[index(0, level)];
    if (!l.mem.ensure(static_cast<size_t>(slicePitch) * d)) return E_OUTOFMEMORY;
    // Same rule as in lockRect: zeros before the first upload, untouched memory on discard,
    // otherwise a read-back of the whole level.
    if ((flags & D3DLOCK_DISCARD) || !l.hasData) {
      if (!l.hasData) std::memset(l.mem.ptr, 0, l.mem.len);
    } else if (texture && texture->storageMode() != gpu::StorageMode::Private) {
      texture->getBytes(l.mem.ptr, rowPitch, slicePitch, gpu::RegionMake3D(0, 0, 0, w, h, d), level, 0);
    }
    l.locked = true;
    l.flags = flags;
    // D3DBOX lists its fields as left, top, right, bottom, front, back, hence the two zeros at the
    // start and the third before the depth.
    l.box = box ? *box : D3DBOX{0, 0, w, h, 0, d};
    base = l.mem.ptr;
  }
  out->RowPitch = static_cast<INT>(rowPitch);
  out->SlicePitch = static_cast<INT>(slicePitch);
  // Skips whole slices first, then rows and pixels: front 2, slice pitch 4096, row pitch 256, top
  // 1, left 4 and 4 bytes per pixel give 8192 + 256 + 16 = 8464.
  out->pBits =
      base + (box ? static_cast<size_t>(box->Front) * slicePitch + RectOffset(*fmt, rowPitch, box->Left, box->Top) : 0);
  return D3D_OK;
}

HRESULT TexData::unlockBox(u32 level) {
  std::lock_guard lock(gMutex);
  if (level >= levels) return D3DERR_INVALIDCALL;
  if (cpuOnly()) return D3D_OK;
  Lock& l = locks[index(0, level)];
  if (!l.locked) return D3DERR_INVALIDCALL;
  l.locked = false;
  const D3DBOX& b = l.box;
  // A read-only lock or a box without volume ends here, and hasData keeps its value.
  if ((l.flags & D3DLOCK_READONLY) || b.Left == b.Right || b.Top == b.Bottom || b.Front == b.Back) return D3D_OK;
  l.hasData = true;
  const u32 rowPitch = LevelPitch(*fmt, levelWidth(level));
  const u32 slicePitch = rowPitch * LevelRows(*fmt, levelHeight(level));
  // The source pointer is moved to the box's first pixel with the same sum as in lockBox, and the
  // level's pitches serve as strides.
  UploadRegion(*device, texture, *fmt, level, 0,
               gpu::RegionMake3D(b.Left, b.Top, b.Front, b.Right - b.Left, b.Bottom - b.Top, b.Back - b.Front),
               l.mem.ptr + static_cast<size_t>(b.Front) * slicePitch + RectOffset(*fmt, rowPitch, b.Left, b.Top),
               rowPitch, slicePitch);
  if (!(usage & D3DUSAGE_DYNAMIC)) l.mem.reset();
  return D3D_OK;
}

// Returns the one view of a subresource, so repeated requests give the same pointer, or null when
// out of range. No reference is added; the caller does that.
SurfaceImpl* TexData::surface(u32 face, u32 level, IUnknown* container) {
  if (face >= faces || level >= levels) return nullptr;
  SurfaceImpl*& view = surfaces[index(face, level)];
  if (!view) {
    view = new SurfaceImpl(
        device, {format, D3DRTYPE_SURFACE, usage, pool, D3DMULTISAMPLE_NONE, 0, levelWidth(level), levelHeight(level)});
    view->tex = this;
    view->container = container;
    view->face = face;
    view->level = level;
    view->isView = true;
    // The count starts at 0 instead of 1, so the first AddRef is the one that takes a reference on
    // the texture.
    view->refs = 0;
  }
  return view;
}

// Deletes the views whatever their counts. No call to surface() may follow: the slots are gone,
// yet faces and levels would still pass its range check.
void TexData::destroySurfaces() {
  for (SurfaceImpl*& view : surfaces) {
    delete view;
    view = nullptr;
  }
  surfaces.clear();
}

// Frees lock memory and CPU levels only; the views are left to destroySurfaces.
TexData::~TexData() {
  for (Lock& l : locks) l.mem.reset();
  for (Bytes& b : sysmem) b.reset();
}

template <class Self, class Stub>
HRESULT TextureObject<Self, Stub>::GetDevice(IDirect3DDevice9** ppDevice) {
  return HandOutDevice(device, ppDevice);
}
// The body of GetDevice is defined in this source file, so the three classes that use it are
// instantiated here.
template class TextureObject<Texture2D, Stub_IDirect3DTexture9>;
template class TextureObject<CubeTexture, Stub_IDirect3DCubeTexture9>;
template class TextureObject<VolumeTexture, Stub_IDirect3DVolumeTexture9>;

namespace {

HRESULT LevelDesc(const TexData& data, UINT level, D3DSURFACE_DESC* desc) {
  if (!desc || level >= data.levels) return D3DERR_INVALIDCALL;
  *desc = {data.format,
           D3DRTYPE_SURFACE,
           data.usage,
           data.pool,
           D3DMULTISAMPLE_NONE,
           0,
           data.levelWidth(level),
           data.levelHeight(level)};
  return S_OK;
}

// Shared by 2D and cube textures. The range check sits in surface(), whose null becomes an invalid
// call.
HRESULT View(TexData& data, u32 face, u32 level, IUnknown* container, IDirect3DSurface9** out) {
  if (!out) return D3DERR_INVALIDCALL;
  std::lock_guard lock(gMutex);
  SurfaceImpl* view = data.surface(face, level, container);
  if (!view) return D3DERR_INVALIDCALL;
  // Done under the lock, so a view at count 0 takes its hold on the texture before another thread
  // can look it up here.
  view->AddRef();
  *out = view;
  return S_OK;
}

}  // namespace

HRESULT Texture2D::GetLevelDesc(UINT Level, D3DSURFACE_DESC* pDesc) { return LevelDesc(data, Level, pDesc); }
HRESULT Texture2D::GetSurfaceLevel(UINT Level, IDirect3DSurface9** ppSurfaceLevel) {
  return View(data, 0, Level, this, ppSurfaceLevel);
}
HRESULT Texture2D::LockRect(UINT Level, D3DLOCKED_RECT* pLockedRect, const RECT* pRect, DWORD Flags) {
  return data.lockRect(0, Level, pLockedRect, pRect, Flags);
}
HRESULT Texture2D::UnlockRect(UINT Level) { return data.unlockRect(0, Level); }

HRESULT CubeTexture::GetLevelDesc(UINT Level, D3DSURFACE_DESC* pDesc) { return LevelDesc(data, Level, pDesc); }
HRESULT CubeTexture::GetCubeMapSurface(D3DCUBEMAP_FACES FaceType, UINT Level, IDirect3DSurface9** ppCubeMapSurface) {
  // The enum value is the face index, 0 to 5 in the order +X, -X, +Y, -Y, +Z, -Z, which is also
  // Metal's slice order for cubes.
  return View(data, FaceType, Level, this, ppCubeMapSurface);
}
HRESULT CubeTexture::LockRect(D3DCUBEMAP_FACES FaceType, UINT Level, D3DLOCKED_RECT* pLockedRect, const RECT* pRect,
                              DWORD Flags) {
  return data.lockRect(FaceType, Level, pLockedRect, pRect, Flags);
}
HRESULT CubeTexture::UnlockRect(D3DCUBEMAP_FACES FaceType, UINT Level) { return data.unlockRect(FaceType, Level); }

// Volumes have their own description type with a depth, so LevelDesc does not serve here.
HRESULT VolumeTexture::GetLevelDesc(UINT Level, D3DVOLUME_DESC* pDesc) {
  if (!pDesc || Level >= data.levels) return D3DERR_INVALIDCALL;
  *pDesc = {
      data.format,           D3DRTYPE_VOLUME, data.usage, data.pool, data.levelWidth(Level), data.levelHeight(Level),
      data.levelDepth(Level)};
  return S_OK;
}
HRESULT VolumeTexture::LockBox(UINT Level, D3DLOCKED_BOX* pLockedVolume, const D3DBOX* pBox, DWORD Flags) {
  return data.lockBox(Level, pLockedVolume, pBox, Flags);
}
HRESULT VolumeTexture::UnlockBox(UINT Level) { return data.unlockBox(Level); }

// Finds the storage behind an interface pointer. The casts rely on GetType naming the object's
// real class; null or another type gives null.
TexData* TexDataOf(IDirect3DBaseTexture9* texture) {
  if (!texture) return nullptr;
  switch (texture->GetType()) {
    case D3DRTYPE_TEXTURE:
      return &static_cast<Texture2D*>(texture)->data;
    case D3DRTYPE_CUBETEXTURE:
      return &static_cast<CubeTexture*>(texture)->data;
    case D3DRTYPE_VOLUMETEXTURE:
      return &static_cast<VolumeTexture*>(texture)->data;
    default:
      return nullptr;
  }
}

}  // namespace d3d9metal
