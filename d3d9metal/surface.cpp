#include "d3d9metal/surface.h"

#include "d3d9metal/device.h"

namespace d3d9metal {

ULONG SurfaceImpl::AddRef() { return static_cast<ULONG>(refs.fetch_add(1) + 1); }

ULONG SurfaceImpl::Release() {
  const i32 left = refs.fetch_sub(1) - 1;
  if (left == 0) delete this;
  return static_cast<ULONG>(left);
}

HRESULT SurfaceImpl::GetDevice(IDirect3DDevice9** ppDevice) {
  if (!ppDevice) return D3DERR_INVALIDCALL;
  device->AddRef();
  *ppDevice = device;
  return S_OK;
}

// A standalone surface has no container.
HRESULT SurfaceImpl::GetContainer(REFIID, void**) { return D3DERR_INVALIDCALL; }

HRESULT SurfaceImpl::GetDesc(D3DSURFACE_DESC* pDesc) {
  if (!pDesc) return D3DERR_INVALIDCALL;
  *pDesc = desc;
  return S_OK;
}

// GPU surfaces have no CPU copy to hand out.
HRESULT SurfaceImpl::LockRect(D3DLOCKED_RECT*, const RECT*, DWORD) { return D3DERR_INVALIDCALL; }

HRESULT SurfaceImpl::UnlockRect() { return S_OK; }

}  // namespace d3d9metal
