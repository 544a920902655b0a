// IDirect3DSurface9: a surface the device makes on its own (back buffer, depth-stencil surface), with its GPU
// textures and description.
#pragma once
#include <atomic>
#include <memory>

#include "d3d9metal/d3d9_stubs.h"
#include "plat/gpu.h"
#include "recomp/types.h"

namespace d3d9metal {

class Device;

class SurfaceImpl final : public Stub_IDirect3DSurface9 {
 public:
  SurfaceImpl(Device* device, const D3DSURFACE_DESC& desc) : device(device), desc(desc) {}

  ULONG AddRef() override;
  ULONG Release() override;
  HRESULT GetDevice(IDirect3DDevice9** ppDevice) override;
  HRESULT GetContainer(REFIID riid, void** ppContainer) override;
  HRESULT GetDesc(D3DSURFACE_DESC* pDesc) override;
  HRESULT LockRect(D3DLOCKED_RECT* pLockedRect, const RECT* pRect, DWORD Flags) override;
  HRESULT UnlockRect() override;

  Device* device;
  // The texture shown and sampled; for a multisampled colour target the one it resolves into (a multisampled
  // depth surface's texture is itself multisampled).
  std::shared_ptr<plat::gpu::Texture> texture;
  std::shared_ptr<plat::gpu::Texture> msaaTexture;  // a multisampled colour target's samples
  D3DSURFACE_DESC desc;
  std::atomic<i32> refs{1};
  bool isDepth = false;

 private:
  ~SurfaceImpl() = default;
};

}  // namespace d3d9metal
