/*
 * Implements surfaces in two forms that isView tells apart. A view passes locking on to its
 * texture's TexData and turns its own first and last reference into one reference on the texture;
 * a standalone surface owns its storage and deletes itself. MakeSurface builds the standalone kind
 * and expects the caller to hold gMutex.
 */
#include "d3d9metal/surface.h"

#include <cstring>
#include <mutex>

#include "d3d9metal/common.h"
#include "d3d9metal/device.h"
#include "d3d9metal/formats.h"

namespace d3d9metal {

namespace gpu = plat::gpu;

SurfaceImpl::~SurfaceImpl() { shadow.reset(); }

ULONG SurfaceImpl::AddRef() {
  const i32 count = refs.fetch_add(1) + 1;
  // A view rests at count 0 while its texture owns it, so it can go from 0 to 1 many times, and
  // each time it takes the texture's reference anew.
  if (isView && count == 1) container->AddRef();
  return static_cast<ULONG>(count);
}

ULONG SurfaceImpl::Release() {
  const i32 left = refs.fetch_sub(1) - 1;
  if (left == 0) {
    if (isView) {
      container->Release();  // may free this view with its texture
    } else {
      delete this;
    }
  }
  // Uses the local copy of the count, because the object may be gone by now.
  return static_cast<ULONG>(left);
}

HRESULT SurfaceImpl::GetDevice(IDirect3DDevice9** ppDevice) { return HandOutDevice(device, ppDevice); }

// Only a view has a container. The texture is returned with a new reference that the caller must
// release.
HRESULT SurfaceImpl::GetContainer(REFIID, void** ppContainer) {
  if (!ppContainer || !isView) return D3DERR_INVALIDCALL;
  container->AddRef();
  *ppContainer = container;
  return S_OK;
}

HRESULT SurfaceImpl::GetDesc(D3DSURFACE_DESC* pDesc) {
  if (!pDesc) return D3DERR_INVALIDCALL;
  *pDesc = desc;
  return S_OK;
}

HRESULT SurfaceImpl::LockRect(D3DLOCKED_RECT* pLockedRect, const RECT* pRect, DWORD Flags) {
  // Leaves before the lock below, as TexData::lockRect takes gMutex itself.
  if (isView) return tex->lockRect(face, level, pLockedRect, pRect, Flags);
  std::lock_guard lock(gMutex);
  // A surface without a shadow lives only on the GPU and cannot be locked.
  if (!pLockedRect || !shadow.ptr) return D3DERR_INVALIDCALL;
  const FmtInfo& fmt = *GetFmt(desc.Format);
  if (pRect && !RectFits(fmt, *pRect, desc.Width, desc.Height)) return D3DERR_INVALIDCALL;
  // GPU copies into the shadow must finish before the caller gets a pointer to it.
  WaitReadbacks(*device, readsIssued, readsDone);
  const u32 pitch = LevelPitch(fmt, desc.Width);
  pLockedRect->Pitch = static_cast<INT>(pitch);
  pLockedRect->pBits = shadow.ptr + (pRect ? RectOffset(fmt, pitch, pRect->left, pRect->top) : 0);
  return D3D_OK;
}

// A standalone surface's shadow is its real storage, so there is nothing to upload.
HRESULT SurfaceImpl::UnlockRect() { return isView ? tex->unlockRect(face, level) : D3D_OK; }

u8* SurfaceImpl::shadowPtr(u32* pitch) {
  if (isView) {
    // Views of GPU textures have only temporary lock memory, which is no lasting copy to blit from
    // or to.
    if (!tex->cpuOnly()) return nullptr;
    *pitch = LevelPitch(*tex->fmt, desc.Width);
    return tex->sysmem[tex->index(face, level)].ptr;
  }
  if (!shadow.ptr) return nullptr;
  *pitch = LevelPitch(*GetFmt(desc.Format), desc.Width);
  return shadow.ptr;
}

HRESULT MakeSurface(Device* device, u32 width, u32 height, D3DFORMAT format, DWORD usage, D3DPOOL pool, bool depth,
                    IDirect3DSurface9** out, D3DMULTISAMPLE_TYPE type, DWORD quality) {
  if (!out) return D3DERR_INVALIDCALL;
  const FmtInfo* fmt = GetFmt(format);
  if (type == D3DMULTISAMPLE_NONMASKABLE && quality > 2) return D3DERR_INVALIDCALL;
  // A sample count of 0 means the request cannot be met and is refused below together with an
  // unknown format.
  const u32 samples = SampleCount(*device->metalDevice, type, quality);
  if (!fmt || samples == 0) return D3DERR_INVALIDCALL;
  // Block-compressed formats cannot be rendered to.
  const bool renderable = !fmt->compressed;
  if ((usage & D3DUSAGE_RENDERTARGET) && !renderable) return D3DERR_INVALIDCALL;

  auto* surface = new SurfaceImpl(device, {format, D3DRTYPE_SURFACE, usage, pool, type, quality, width, height});
  surface->isDepth = depth;
  if (pool != D3DPOOL_SYSTEMMEM && pool != D3DPOOL_SCRATCH) {
    // Depth needs no resolve target, so its one texture holds the samples; colour takes the other
    // branch and may get two textures.
    if (samples > 1 && depth) {
      surface->texture = NewMSAA(*device->metalDevice, fmt->mtl, width, height, samples);
    } else {
      gpu::TextureDescriptor d;
      d.pixelFormat = fmt->mtl;
      d.width = width;
      d.height = height;
      d.usage = gpu::TextureUsageShaderRead | (renderable ? u64{gpu::TextureUsageRenderTarget} : u64{0});
      d.storageMode = gpu::StorageMode::Private;
      surface->texture = device->metalDevice->newTextureWithDescriptor(d);
      if (surface->texture && samples > 1)
        surface->msaaTexture = NewMSAA(*device->metalDevice, fmt->mtl, width, height, samples);
    }
    if (!surface->texture || (samples > 1 && !depth && !surface->msaaTexture)) {
      // With one reference and isView false, Release deletes the surface and whichever texture was
      // made.
      surface->Release();
      return D3DERR_OUTOFVIDEOMEMORY;
    }
  } else if (!surface->shadow.ensure(static_cast<size_t>(LevelPitch(*fmt, width)) * LevelRows(*fmt, height))) {
    surface->Release();
    return E_OUTOFMEMORY;
  }
  *out = surface;
  return D3D_OK;
}

}  // namespace d3d9metal
