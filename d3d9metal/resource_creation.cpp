// The device's factory methods for textures and standalone surfaces.
#include <mutex>

#include "d3d9metal/common.h"
#include "d3d9metal/device.h"
#include "d3d9metal/surface.h"
#include "d3d9metal/texture.h"

namespace d3d9metal {

namespace {

// A texture object with one reference whose storage init accepted, or the init's failure with nothing left.
template <class T, class Out>
HRESULT MakeTexture(Device* device, D3DRESOURCETYPE type, u32 width, u32 height, u32 depth, u32 levels, DWORD usage,
                    D3DFORMAT format, D3DPOOL pool, Out** out) {
  std::lock_guard lock(gMutex);
  auto* texture = new T(device);
  const HRESULT hr = texture->data.init(device, type, width, height, depth, levels, usage, format, pool);
  if (hr < 0) {
    texture->Release();
    return hr;
  }
  *out = texture;
  return D3D_OK;
}

}  // namespace

HRESULT Device::CreateTexture(UINT Width, UINT Height, UINT Levels, DWORD Usage, D3DFORMAT Format, D3DPOOL Pool,
                              IDirect3DTexture9** ppTexture, HANDLE*) {
  if (!ppTexture) return D3DERR_INVALIDCALL;
  *ppTexture = nullptr;
  return MakeTexture<Texture2D>(this, D3DRTYPE_TEXTURE, Width, Height, 1, Levels, Usage, Format, Pool, ppTexture);
}

HRESULT Device::CreateVolumeTexture(UINT Width, UINT Height, UINT Depth, UINT Levels, DWORD Usage, D3DFORMAT Format,
                                    D3DPOOL Pool, IDirect3DVolumeTexture9** ppVolumeTexture, HANDLE*) {
  if (!ppVolumeTexture) return D3DERR_INVALIDCALL;
  return MakeTexture<VolumeTexture>(this, D3DRTYPE_VOLUMETEXTURE, Width, Height, Depth, Levels, Usage, Format, Pool,
                                    ppVolumeTexture);
}

HRESULT Device::CreateCubeTexture(UINT EdgeLength, UINT Levels, DWORD Usage, D3DFORMAT Format, D3DPOOL Pool,
                                  IDirect3DCubeTexture9** ppCubeTexture, HANDLE*) {
  if (!ppCubeTexture) return D3DERR_INVALIDCALL;
  return MakeTexture<CubeTexture>(this, D3DRTYPE_CUBETEXTURE, EdgeLength, EdgeLength, 1, Levels, Usage, Format, Pool,
                                  ppCubeTexture);
}

HRESULT Device::CreateRenderTarget(UINT Width, UINT Height, D3DFORMAT Format, D3DMULTISAMPLE_TYPE MultiSample,
                                   DWORD MultisampleQuality, BOOL, IDirect3DSurface9** ppSurface, HANDLE*) {
  std::lock_guard lock(gMutex);
  return MakeSurface(this, Width, Height, Format, D3DUSAGE_RENDERTARGET, D3DPOOL_DEFAULT, false, ppSurface, MultiSample,
                     MultisampleQuality);
}

HRESULT Device::CreateDepthStencilSurface(UINT Width, UINT Height, D3DFORMAT Format, D3DMULTISAMPLE_TYPE MultiSample,
                                          DWORD MultisampleQuality, BOOL, IDirect3DSurface9** ppSurface, HANDLE*) {
  std::lock_guard lock(gMutex);
  return MakeSurface(this, Width, Height, Format, D3DUSAGE_DEPTHSTENCIL, D3DPOOL_DEFAULT, true, ppSurface, MultiSample,
                     MultisampleQuality);
}

HRESULT Device::CreateOffscreenPlainSurface(UINT Width, UINT Height, D3DFORMAT Format, D3DPOOL Pool,
                                            IDirect3DSurface9** ppSurface, HANDLE*) {
  std::lock_guard lock(gMutex);
  return MakeSurface(this, Width, Height, Format, 0, Pool, false, ppSurface, D3DMULTISAMPLE_NONE, 0);
}

}  // namespace d3d9metal
