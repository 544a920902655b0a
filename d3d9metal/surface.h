// IDirect3DSurface9: either a view of one level and face of a texture, or a standalone surface the device
// makes (back buffer, render target, depth-stencil or offscreen plain surface) with its GPU textures or, in
// system memory, its CPU shadow.
#pragma once
#include <atomic>
#include <memory>

#include "d3d9metal/d3d9_stubs.h"
#include "d3d9metal/texture.h"
#include "plat/gpu.h"
#include "recomp/types.h"

namespace d3d9metal {

class Device;

class SurfaceImpl final : public Stub_IDirect3DSurface9 {
 public:
  SurfaceImpl(Device* device, const D3DSURFACE_DESC& desc) : device(device), desc(desc) {}

  // A view holds its texture exactly while its own count is above 0.
  ULONG AddRef() override;
  ULONG Release() override;
  HRESULT GetDevice(IDirect3DDevice9** ppDevice) override;
  HRESULT GetContainer(REFIID riid, void** ppContainer) override;
  HRESULT GetDesc(D3DSURFACE_DESC* pDesc) override;
  HRESULT LockRect(D3DLOCKED_RECT* pLockedRect, const RECT* pRect, DWORD Flags) override;
  HRESULT UnlockRect() override;

  // The CPU copy a blit may read or write, with its row pitch; null without one.
  u8* shadowPtr(u32* pitch);

  Device* device;
  TexData* tex = nullptr;         // a view's texture storage
  IUnknown* container = nullptr;  // a view's texture object
  u32 face = 0, level = 0;        // a view's subresource
  // The texture shown and sampled; for a multisampled colour target the one it resolves into (a multisampled
  // depth surface's texture is itself multisampled).
  std::shared_ptr<plat::gpu::Texture> texture;
  std::shared_ptr<plat::gpu::Texture> msaaTexture;  // a multisampled colour target's samples
  D3DSURFACE_DESC desc;
  Bytes shadow;  // a system-memory or scratch surface's only storage
  bool isView = false;
  std::atomic<i32> refs{1};
  bool isDepth = false;
  std::atomic<i32> readsIssued{0}, readsDone{0};  // GPU read-backs into shadow

 private:
  friend struct TexData;  // frees its views
  ~SurfaceImpl();
};

// A standalone surface of the given kind: a GPU texture (with a multisample one when asked) outside the
// system-memory and scratch pools, a zeroed shadow in them.
HRESULT MakeSurface(Device* device, u32 width, u32 height, D3DFORMAT format, DWORD usage, D3DPOOL pool, bool depth,
                    IDirect3DSurface9** out, D3DMULTISAMPLE_TYPE type, DWORD quality);

}  // namespace d3d9metal
