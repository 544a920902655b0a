// The device's factory methods: textures, standalone surfaces, buffers, declarations, shaders and queries.
#include <mutex>

#include "d3d9metal/buffers.h"
#include "d3d9metal/common.h"
#include "d3d9metal/device.h"
#include "d3d9metal/host_memory.h"
#include "d3d9metal/query.h"
#include "d3d9metal/shader_objects.h"
#include "d3d9metal/surface.h"
#include "d3d9metal/texture.h"
#include "d3d9metal/vertex_decl.h"

namespace d3d9metal {

namespace {

// A texture object with one reference whose storage init accepted, or the init's failure with nothing left.
template <class T, class Out>
HRESULT MakeTexture(Device* device, D3DRESOURCETYPE type, u32 width, u32 height, u32 depth, u32 levels, DWORD usage,
                    D3DFORMAT format, D3DPOOL pool, Out** out) {
  // The lock is held from construction to the end of init, so the GPU texture or CPU storage is
  // made under it as well.
  std::lock_guard lock(gMutex);
  auto* texture = new T(device);
  const HRESULT hr = texture->data.init(device, type, width, height, depth, levels, usage, format, pool);
  if (hr < 0) {
    // The new object's only reference is dropped here, which frees it together with whatever init
    // had already allocated. The out pointer is not written on this path.
    texture->Release();
    return hr;
  }
  *out = texture;
  return D3D_OK;
}

// A buffer over new shared storage; none when no guest-addressable memory can be had.
template <class T, class Out, class Kind>
HRESULT MakeBuffer(Device* device, UINT length, DWORD usage, Kind kind, D3DPOOL pool, Out** out) {
  // Checked before the lock and before the pointer is cleared, since clearing writes through it.
  if (!out) return D3DERR_INVALIDCALL;
  std::lock_guard lock(gMutex);
  *out = nullptr;
  // Storage comes before the object, so a failed allocation leaves no half-built buffer to undo
  // and the caller keeps the null written above. The write-combined choice belongs to the buffer
  // class, not to the call.
  std::shared_ptr<plat::gpu::Buffer> storage = NewSharedBuffer(*device->metalDevice, length, T::kWriteCombined);
  if (!storage) return D3DERR_OUTOFVIDEOMEMORY;
  *out = new T(device, std::move(storage), length, usage, kind, pool);
  return D3D_OK;
}

// The caller passes no length, so ScanTokens finds the end from the tokens themselves, and the
// object keeps that copy rather than the guest's pointer. A stream that does not parse still gives
// an object and D3D_OK; the failure shows only in the object's ok flag.
template <class T, class Out>
HRESULT MakeShader(Device* device, const DWORD* function, Out** out) {
  if (!function || !out) return D3DERR_INVALIDCALL;
  std::lock_guard lock(gMutex);
  std::vector<u32> tokens;
  ScanTokens(function, tokens);
  *out = new T(device, std::move(tokens));
  return D3D_OK;
}

}  // namespace

// The vertex format code travels as the buffer's kind. The shared-handle argument is ignored, as
// in the other factory methods here.
HRESULT Device::CreateVertexBuffer(UINT Length, DWORD Usage, DWORD FVF, D3DPOOL Pool,
                                   IDirect3DVertexBuffer9** ppVertexBuffer, HANDLE*) {
  return MakeBuffer<VertexBuffer>(this, Length, Usage, FVF, Pool, ppVertexBuffer);
}

// Same path as a vertex buffer, with the index format as the kind.
HRESULT Device::CreateIndexBuffer(UINT Length, DWORD Usage, D3DFORMAT Format, D3DPOOL Pool,
                                  IDirect3DIndexBuffer9** ppIndexBuffer, HANDLE*) {
  return MakeBuffer<IndexBuffer>(this, Length, Usage, Format, Pool, ppIndexBuffer);
}

HRESULT Device::CreateVertexDeclaration(const D3DVERTEXELEMENT9* pVertexElements,
                                        IDirect3DVertexDeclaration9** ppDecl) {
  // The element array comes without a length; by the Direct3D 9 convention it ends with the
  // D3DDECL_END element.
  if (!pVertexElements || !ppDecl) return D3DERR_INVALIDCALL;
  std::lock_guard lock(gMutex);
  *ppDecl = new VertexDecl(this, pVertexElements);
  return D3D_OK;
}

HRESULT Device::CreateVertexShader(const DWORD* pFunction, IDirect3DVertexShader9** ppShader) {
  return MakeShader<VertexShader>(this, pFunction, ppShader);
}

HRESULT Device::CreatePixelShader(const DWORD* pFunction, IDirect3DPixelShader9** ppShader) {
  return MakeShader<PixelShader>(this, pFunction, ppShader);
}

// A null out pointer only asks whether the type is supported.
HRESULT Device::CreateQuery(D3DQUERYTYPE Type, IDirect3DQuery9** ppQuery) {
  // The type is tested before the out pointer, so a probe with a null pointer still learns that a
  // type is unavailable.
  if (Type != D3DQUERYTYPE_EVENT && Type != D3DQUERYTYPE_OCCLUSION) return D3DERR_NOTAVAILABLE;
  if (!ppQuery) return D3D_OK;
  std::lock_guard lock(gMutex);
  *ppQuery = new Query(this, Type);
  return D3D_OK;
}

HRESULT Device::CreateTexture(UINT Width, UINT Height, UINT Levels, DWORD Usage, D3DFORMAT Format, D3DPOOL Pool,
                              IDirect3DTexture9** ppTexture, HANDLE*) {
  // The out pointer is cleared up front because MakeTexture writes it only on success; a failed
  // init thus leaves the caller with null.
  if (!ppTexture) return D3DERR_INVALIDCALL;
  *ppTexture = nullptr;
  // A 2D texture is passed on with depth 1. Levels goes through unchanged, and init reads 0 as a
  // request for the full mip chain.
  return MakeTexture<Texture2D>(this, D3DRTYPE_TEXTURE, Width, Height, 1, Levels, Usage, Format, Pool, ppTexture);
}

HRESULT Device::CreateVolumeTexture(UINT Width, UINT Height, UINT Depth, UINT Levels, DWORD Usage, D3DFORMAT Format,
                                    D3DPOOL Pool, IDirect3DVolumeTexture9** ppVolumeTexture, HANDLE*) {
  if (!ppVolumeTexture) return D3DERR_INVALIDCALL;
  // The only texture kind that passes a real depth; init then shrinks it along with width and
  // height from level to level.
  return MakeTexture<VolumeTexture>(this, D3DRTYPE_VOLUMETEXTURE, Width, Height, Depth, Levels, Usage, Format, Pool,
                                    ppVolumeTexture);
}

HRESULT Device::CreateCubeTexture(UINT EdgeLength, UINT Levels, DWORD Usage, D3DFORMAT Format, D3DPOOL Pool,
                                  IDirect3DCubeTexture9** ppCubeTexture, HANDLE*) {
  if (!ppCubeTexture) return D3DERR_INVALIDCALL;
  // The edge length serves as both width and height. The resource type, not a count passed here,
  // makes init set up six faces.
  return MakeTexture<CubeTexture>(this, D3DRTYPE_CUBETEXTURE, EdgeLength, EdgeLength, 1, Levels, Usage, Format, Pool,
                                  ppCubeTexture);
}

HRESULT Device::CreateRenderTarget(UINT Width, UINT Height, D3DFORMAT Format, D3DMULTISAMPLE_TYPE MultiSample,
                                   DWORD MultisampleQuality, BOOL, IDirect3DSurface9** ppSurface, HANDLE*) {
  // MakeSurface does not take gMutex itself, so each of its callers in the factory methods locks
  // first.
  std::lock_guard lock(gMutex);
  // The false marks a colour surface: with more than one sample it gets a multisampled texture
  // plus a single-sample one to resolve into.
  return MakeSurface(this, Width, Height, Format, D3DUSAGE_RENDERTARGET, D3DPOOL_DEFAULT, false, ppSurface, MultiSample,
                     MultisampleQuality);
}

HRESULT Device::CreateDepthStencilSurface(UINT Width, UINT Height, D3DFORMAT Format, D3DMULTISAMPLE_TYPE MultiSample,
                                          DWORD MultisampleQuality, BOOL, IDirect3DSurface9** ppSurface, HANDLE*) {
  std::lock_guard lock(gMutex);
  // The true marks a depth surface, whose one texture is itself multisampled when samples are
  // asked for.
  return MakeSurface(this, Width, Height, Format, D3DUSAGE_DEPTHSTENCIL, D3DPOOL_DEFAULT, true, ppSurface, MultiSample,
                     MultisampleQuality);
}

HRESULT Device::CreateOffscreenPlainSurface(UINT Width, UINT Height, D3DFORMAT Format, D3DPOOL Pool,
                                            IDirect3DSurface9** ppSurface, HANDLE*) {
  std::lock_guard lock(gMutex);
  // The pool decides the storage: system memory and scratch give a CPU shadow that LockRect can
  // hand out, other pools a GPU texture without one. Usage 0 means neither render target nor
  // depth-stencil.
  return MakeSurface(this, Width, Height, Format, 0, Pool, false, ppSurface, D3DMULTISAMPLE_NONE, 0);
}

}  // namespace d3d9metal
