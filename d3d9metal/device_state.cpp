// The device's state setters and getters: stored values, dirty bits and counted references.
#include <algorithm>
#include <cstring>
#include <mutex>

#include "d3d9metal/buffers.h"
#include "d3d9metal/common.h"
#include "d3d9metal/device.h"
#include "d3d9metal/shader_objects.h"
#include "d3d9metal/surface.h"
#include "d3d9metal/vertex_decl.h"

namespace d3d9metal {

namespace {

// Records what the application binds and sets between draws, and marks in dirty which groups of
// encoder state the next draw has to apply again. A setter changes members of Device under gMutex
// and ORs in bits; prepareDraw tests those bits, applies each group and then clears its bit. Bound
// objects stay alive through the reference that Swap takes, and HandOut adds another for the
// caller of a getter. A change of attachment also ends the open pass first. New state needs a bit
// whose handler reads it, or must be read at draw time as the index buffer is.
constexpr u32 kSamplerRows = 20;
constexpr u32 kNoSampler = ~0u;

// Samplers 0-15 keep their row, the vertex samplers 257-260 are rows 16-19; any other number has none.
u32 SamplerRow(DWORD sampler) {
  // Number and row agree here, so pixel sampler 5 uses textures[5] and ss[5].
  if (sampler < 16) return sampler;
  // Vertex sampler 258 gives 16 + (258 - 257) = 17, the row bindTextures reaches as 16 + k for
  // vertex slot 1.
  if (sampler >= D3DVERTEXTEXTURESAMPLER0 && sampler <= D3DVERTEXTEXTURESAMPLER3)
    return 16 + (sampler - D3DVERTEXTEXTURESAMPLER0);
  // Callers have to test for this value before indexing, since it lies far outside the row arrays.
  return kNoSampler;
}

// Holds a reference on the new object and gives the old one's back; true when they differ.
template <class T>
bool Swap(T*& slot, T* value) {
  // Binding the same object again leaves its count alone and tells the caller that no dirty bit is
  // needed.
  if (slot == value) return false;
  // The new object gains its reference before the old one loses its own, so an object that lives
  // only through the old one cannot die in between.
  if (value) value->AddRef();
  if (slot) slot->Release();
  slot = value;
  return true;
}

// Hands out a held object with one more reference (null when none).
template <class Out, class T>
HRESULT HandOut(T* object, Out** out) {
  if (!out) return D3DERR_INVALIDCALL;
  // The added reference belongs to the caller, who has to Release it; the slot keeps its own.
  if (object) object->AddRef();
  *out = object;
  return D3D_OK;
}

// Maps a render state to the group of encoder state built from it. A state listed under the wrong
// group would be stored, but the draw would go on using the old value until something else set the
// right bit.
u32 RenderStateBits(u32 slot) {
  switch (slot) {
    case D3DRS_ZENABLE:
    case D3DRS_ZWRITEENABLE:
    case D3DRS_ZFUNC:
    case D3DRS_STENCILENABLE:
    case D3DRS_STENCILFAIL:
    case D3DRS_STENCILZFAIL:
    case D3DRS_STENCILPASS:
    case D3DRS_STENCILFUNC:
    case D3DRS_STENCILMASK:
    case D3DRS_STENCILWRITEMASK:
      return kDirtyDepthStencil;
    case D3DRS_FILLMODE:
    case D3DRS_CULLMODE:
    case D3DRS_SCISSORTESTENABLE:
    case D3DRS_BLENDFACTOR:
      // applyRasterState reads these four, the blend factor included, because they are encoder
      // calls and not part of the pipeline.
      return kDirtyRaster;
    case D3DRS_ALPHATESTENABLE:
    case D3DRS_ALPHAREF:
    case D3DRS_ALPHAFUNC:
    case D3DRS_TEXTUREFACTOR:
      // writePixelUniforms puts these into the pixel uniform block, so changing them costs a new
      // block and no pipeline lookup.
      return kDirtyPixelUniforms;
    case D3DRS_STENCILREF:
      return 0;  // compared with the encoder's reference at every draw
    default:
      // A state without a case of its own falls here, so a new or unknown one makes the next draw
      // look its pipeline up again.
      return kDirtyPipeline;
  }
}

// Copies min(count, registers - start) registers of width words from data; none when start is past the end.
template <class T, size_t Width>
void StoreRegisters(T (*regs)[Width], size_t registers, UINT start, const T* data, UINT count) {
  // The start test has to come before the subtraction below, which would wrap around for a start
  // past the end.
  if (!data || start >= registers) return;
  // With 256 registers, start 250 and count 10, n is min(10, 6) = 6, and six float registers of
  // width 4 copy 96 bytes.
  const size_t n = std::min<size_t>(count, registers - start);
  std::memcpy(regs[start], data, n * Width * sizeof(T));
}

// The reverse of StoreRegisters with the same cut at the end: words of the caller's array beyond
// the last register keep what they held.
template <class T, size_t Width>
void LoadRegisters(const T (*regs)[Width], size_t registers, UINT start, T* data, UINT count) {
  if (!data || start >= registers) return;
  const size_t n = std::min<size_t>(count, registers - start);
  std::memcpy(data, regs[start], n * Width * sizeof(T));
}

// Stores up to 16 flags one by one instead of by memcpy, because each BOOL is reduced to 0 or 1 on
// the way.
void StoreBools(u32* regs, UINT start, const BOOL* data, UINT count) {
  if (!data || count == 0 || start > 15) return;
  // Start 14 with count 4 stores registers 14 and 15 and drops the other two.
  const UINT n = std::min<UINT>(count, 16 - start);
  for (UINT i = 0; i < n; i++) regs[start + i] = data[i] != 0 ? 1 : 0;
}

}  // namespace

// Binds a color target. A null surface is accepted and empties the slot, also for index 0, where
// viewport and scissor then stay as they were.
HRESULT Device::SetRenderTarget(DWORD RenderTargetIndex, IDirect3DSurface9* pRenderTarget) {
  if (RenderTargetIndex >= kRenderTargets) return D3DERR_INVALIDCALL;
  std::lock_guard lock(gMutex);
  auto* surface = static_cast<SurfaceImpl*>(pRenderTarget);
  if (surface != renderTargets[RenderTargetIndex]) {
    // The open pass draws into the old attachments, so it has to end before the slot changes and
    // the old surface may be released.
    endPass();
    Swap(renderTargets[RenderTargetIndex], surface);
    dirty |= kDirtyPipeline | kDirtyDepthStencil | kDirtyViewport;
  }
  // This runs even when target 0 is set to the surface it already has, since Direct3D resets
  // viewport and scissor to the full target on each such call.
  if (RenderTargetIndex == 0 && surface) {
    const UINT w = surface->desc.Width, h = surface->desc.Height;
    viewport = {0, 0, w, h, 0.0f, 1.0f};
    scissor = {0, 0, static_cast<LONG>(w), static_cast<LONG>(h)};
    // The vertex uniforms hold the reciprocal of the viewport size and the scissor is clamped to
    // the target's size, so both follow the new target.
    dirty |= kDirtyViewport | kDirtyRaster | kDirtyVertexUniforms;
  }
  return D3D_OK;
}

HRESULT Device::GetRenderTarget(DWORD RenderTargetIndex, IDirect3DSurface9** ppRenderTarget) {
  if (!ppRenderTarget) return D3DERR_INVALIDCALL;
  std::lock_guard lock(gMutex);
  // An empty slot is an error here and not a null result, and the caller's pointer is left
  // unwritten.
  if (RenderTargetIndex >= kRenderTargets || !renderTargets[RenderTargetIndex]) return D3DERR_NOTFOUND;
  return HandOut(renderTargets[RenderTargetIndex], ppRenderTarget);
}

// Binds or, with null, removes the depth surface. Unlike target 0, it leaves viewport and scissor
// alone.
HRESULT Device::SetDepthStencilSurface(IDirect3DSurface9* pNewZStencil) {
  std::lock_guard lock(gMutex);
  auto* surface = static_cast<SurfaceImpl*>(pNewZStencil);
  if (surface == depthStencil) return D3D_OK;
  // As with a color target, the pass that uses the old surface has to end before the swap.
  endPass();
  Swap(depthStencil, surface);
  dirty |= kDirtyPipeline | kDirtyDepthStencil;
  return D3D_OK;
}

HRESULT Device::GetDepthStencilSurface(IDirect3DSurface9** ppZStencilSurface) {
  if (!ppZStencilSurface) return D3DERR_INVALIDCALL;
  std::lock_guard lock(gMutex);
  if (!depthStencil) return D3DERR_NOTFOUND;
  return HandOut(depthStencil, ppZStencilSurface);
}

HRESULT Device::SetViewport(const D3DVIEWPORT9* pViewport) {
  if (!pViewport) return D3DERR_INVALIDCALL;
  std::lock_guard lock(gMutex);
  viewport = *pViewport;
  // Two consumers depend on this value: the encoder's viewport, and the reciprocal width and
  // height in the vertex uniforms.
  dirty |= kDirtyViewport | kDirtyVertexUniforms;
  return D3D_OK;
}

HRESULT Device::GetViewport(D3DVIEWPORT9* pViewport) {
  if (!pViewport) return D3DERR_INVALIDCALL;
  std::lock_guard lock(gMutex);
  *pViewport = viewport;
  return D3D_OK;
}

HRESULT Device::SetScissorRect(const RECT* pRect) {
  if (!pRect) return D3DERR_INVALIDCALL;
  std::lock_guard lock(gMutex);
  // Stored as given, even when it is inverted or outside the target; applyRasterState clamps it
  // when the scissor test is on.
  scissor = *pRect;
  dirty |= kDirtyRaster;
  return D3D_OK;
}

HRESULT Device::GetScissorRect(RECT* pRect) {
  if (!pRect) return D3DERR_INVALIDCALL;
  *pRect = scissor;
  return D3D_OK;
}

HRESULT Device::SetRenderState(D3DRENDERSTATETYPE State, DWORD Value) {
  std::lock_guard lock(gMutex);
  // The mask keeps the index within 0 to 255, so a state number needs no range check and is not
  // rejected.
  const u32 slot = State & 0xFF;
  // Setting a value again is common, and skipping it keeps the next draw from rebuilding state
  // that has not changed.
  if (rs[slot] != Value) {
    rs[slot] = Value;
    dirty |= RenderStateBits(slot);
  }
  return D3D_OK;
}

HRESULT Device::GetRenderState(D3DRENDERSTATETYPE State, DWORD* pValue) {
  if (!pValue) return D3DERR_INVALIDCALL;
  std::lock_guard lock(gMutex);
  *pValue = rs[State & 0xFF];
  return D3D_OK;
}

HRESULT Device::SetSamplerState(DWORD Sampler, D3DSAMPLERSTATETYPE Type, DWORD Value) {
  std::lock_guard lock(gMutex);
  const u32 row = SamplerRow(Sampler);
  // Unknown samplers and types are ignored with a success code; the test also keeps both indices
  // of ss in range.
  if (row == kNoSampler || Type > D3DSAMP_DMAPOFFSET) return D3D_OK;
  if (ss[row][Type] != Value) {
    ss[row][Type] = Value;
    // Two groups read this table: bindTextures takes the sampler and the sRGB choice from it,
    // writePixelUniforms the mip bias.
    dirty |= kDirtyTextures | kDirtyPixelUniforms;
  }
  return D3D_OK;
}

HRESULT Device::GetSamplerState(DWORD Sampler, D3DSAMPLERSTATETYPE Type, DWORD* pValue) {
  if (!pValue) return D3DERR_INVALIDCALL;
  std::lock_guard lock(gMutex);
  const u32 row = SamplerRow(Sampler);
  *pValue = row == kNoSampler || Type > D3DSAMP_DMAPOFFSET ? 0 : ss[row][Type];
  return D3D_OK;
}

// Stores a fixed-function stage setting, which prepareDraw hands to BuildFFPixel when no pixel
// shader is bound.
HRESULT Device::SetTextureStageState(DWORD Stage, D3DTEXTURESTAGESTATETYPE Type, DWORD Value) {
  std::lock_guard lock(gMutex);
  if (Stage >= 8 || Type > D3DTSS_CONSTANT) return D3D_OK;
  if (tss[Stage][Type] != Value) {
    tss[Stage][Type] = Value;
    // With a pixel shader bound these values are not used, so no bit is set. Nothing is lost:
    // SetPixelShader(nullptr) later sets the same three bits.
    if (!ps) dirty |= kDirtyPipeline | kDirtyPixelUniforms | kDirtyTextures;
  }
  return D3D_OK;
}

HRESULT Device::SetTexture(DWORD Stage, IDirect3DBaseTexture9* pTexture) {
  std::lock_guard lock(gMutex);
  const u32 row = SamplerRow(Stage);
  if (row == kNoSampler) return D3D_OK;
  // The row owns a reference, so the application may release a texture while it is still bound.
  if (Swap(textures[row], pTexture)) dirty |= kDirtyTextures;
  return D3D_OK;
}

HRESULT Device::GetTexture(DWORD Stage, IDirect3DBaseTexture9** ppTexture) {
  if (!ppTexture) return D3DERR_INVALIDCALL;
  std::lock_guard lock(gMutex);
  const u32 row = SamplerRow(Stage);
  // A number without a row reads as an empty slot: the caller gets null and D3D_OK.
  return HandOut(row == kNoSampler ? nullptr : textures[row], ppTexture);
}

HRESULT Device::ValidateDevice(DWORD* pNumPasses) {
  if (!pNumPasses) return D3DERR_INVALIDCALL;
  *pNumPasses = 1;
  return D3D_OK;
}

// The declaration decides both the pipeline's vertex layout and which streams bindVertexBuffers
// visits, hence the two bits.
HRESULT Device::SetVertexDeclaration(IDirect3DVertexDeclaration9* pDecl) {
  std::lock_guard lock(gMutex);
  if (Swap(decl, static_cast<VertexDecl*>(pDecl))) dirty |= kDirtyPipeline | kDirtyVertexBuffers;
  return D3D_OK;
}

HRESULT Device::GetVertexDeclaration(IDirect3DVertexDeclaration9** ppDecl) {
  std::lock_guard lock(gMutex);
  return HandOut(decl, ppDecl);
}

HRESULT Device::SetFVF(DWORD FVF) {
  std::lock_guard lock(gMutex);
  fvf = FVF;
  return D3D_OK;
}

HRESULT Device::GetFVF(DWORD* pFVF) {
  if (!pFVF) return D3DERR_INVALIDCALL;
  *pFVF = fvf;
  return D3D_OK;
}

HRESULT Device::SetVertexShader(IDirect3DVertexShader9* pShader) {
  std::lock_guard lock(gMutex);
  // The sampler types and the number of float constants come from the shader, so textures and
  // uniforms are due again with the pipeline.
  if (Swap(vs, static_cast<VertexShader*>(pShader))) dirty |= kDirtyPipeline | kDirtyVertexUniforms | kDirtyTextures;
  return D3D_OK;
}

HRESULT Device::GetVertexShader(IDirect3DVertexShader9** ppShader) {
  std::lock_guard lock(gMutex);
  return HandOut(vs, ppShader);
}

HRESULT Device::SetPixelShader(IDirect3DPixelShader9* pShader) {
  std::lock_guard lock(gMutex);
  // Going to or from null switches between the shader's info and ffPixel, which changes the
  // constants and samplers a draw uses.
  if (Swap(ps, static_cast<PixelShader*>(pShader))) dirty |= kDirtyPipeline | kDirtyPixelUniforms | kDirtyTextures;
  return D3D_OK;
}

HRESULT Device::GetPixelShader(IDirect3DPixelShader9** ppShader) {
  std::lock_guard lock(gMutex);
  return HandOut(ps, ppShader);
}

HRESULT Device::SetVertexShaderConstantF(UINT StartRegister, const float* pConstantData, UINT Vector4fCount) {
  std::lock_guard lock(gMutex);
  StoreRegisters(vsF, 256, StartRegister, pConstantData, Vector4fCount);
  // Set even when nothing was stored; the next draw then only writes its uniform block once more.
  dirty |= kDirtyVertexUniforms;
  return D3D_OK;
}

HRESULT Device::GetVertexShaderConstantF(UINT StartRegister, float* pConstantData, UINT Vector4fCount) {
  std::lock_guard lock(gMutex);
  LoadRegisters(vsF, 256, StartRegister, pConstantData, Vector4fCount);
  return D3D_OK;
}

HRESULT Device::SetVertexShaderConstantI(UINT StartRegister, const int* pConstantData, UINT Vector4iCount) {
  std::lock_guard lock(gMutex);
  StoreRegisters(vsI, 16, StartRegister, pConstantData, Vector4iCount);
  dirty |= kDirtyVertexUniforms;
  return D3D_OK;
}

HRESULT Device::SetVertexShaderConstantB(UINT StartRegister, const BOOL* pConstantData, UINT BoolCount) {
  std::lock_guard lock(gMutex);
  StoreBools(vsB, StartRegister, pConstantData, BoolCount);
  dirty |= kDirtyVertexUniforms;
  return D3D_OK;
}

HRESULT Device::SetPixelShaderConstantF(UINT StartRegister, const float* pConstantData, UINT Vector4fCount) {
  std::lock_guard lock(gMutex);
  StoreRegisters(psF, 256, StartRegister, pConstantData, Vector4fCount);
  dirty |= kDirtyPixelUniforms;
  return D3D_OK;
}

HRESULT Device::GetPixelShaderConstantF(UINT StartRegister, float* pConstantData, UINT Vector4fCount) {
  std::lock_guard lock(gMutex);
  LoadRegisters(psF, 256, StartRegister, pConstantData, Vector4fCount);
  return D3D_OK;
}

HRESULT Device::SetPixelShaderConstantI(UINT StartRegister, const int* pConstantData, UINT Vector4iCount) {
  std::lock_guard lock(gMutex);
  StoreRegisters(psI, 16, StartRegister, pConstantData, Vector4iCount);
  dirty |= kDirtyPixelUniforms;
  return D3D_OK;
}

HRESULT Device::SetPixelShaderConstantB(UINT StartRegister, const BOOL* pConstantData, UINT BoolCount) {
  std::lock_guard lock(gMutex);
  StoreBools(psB, StartRegister, pConstantData, BoolCount);
  dirty |= kDirtyPixelUniforms;
  return D3D_OK;
}

HRESULT Device::SetStreamSource(UINT StreamNumber, IDirect3DVertexBuffer9* pStreamData, UINT OffsetInBytes,
                                UINT Stride) {
  // The number is checked before the lock, as it involves no shared state.
  if (StreamNumber >= 16) return D3DERR_INVALIDCALL;
  std::lock_guard lock(gMutex);
  Stream& stream = streams[StreamNumber];
  // The result of Swap is not needed, because a new offset or stride alone also calls for a
  // rebind; bindVertexBuffers skips a stream where all three are unchanged.
  Swap(stream.vb, static_cast<VertexBuffer*>(pStreamData));
  stream.offset = OffsetInBytes;
  stream.stride = Stride;
  dirty |= kDirtyVertexBuffers;
  return D3D_OK;
}

HRESULT Device::GetStreamSource(UINT StreamNumber, IDirect3DVertexBuffer9** ppStreamData, UINT* pOffsetInBytes,
                                UINT* pStride) {
  if (!ppStreamData || !pOffsetInBytes || !pStride) return D3DERR_INVALIDCALL;
  std::lock_guard lock(gMutex);
  const Stream& stream = streams[StreamNumber % 16];
  *pOffsetInBytes = stream.offset;
  *pStride = stream.stride;
  return HandOut(stream.vb, ppStreamData);
}

HRESULT Device::SetStreamSourceFreq(UINT StreamNumber, UINT Setting) {
  std::lock_guard lock(gMutex);
  streams[StreamNumber % 16].freq = Setting;
  return D3D_OK;
}

// No dirty bit is set, because DrawIndexedPrimitive passes the index buffer to the encoder with
// each draw.
HRESULT Device::SetIndices(IDirect3DIndexBuffer9* pIndexData) {
  std::lock_guard lock(gMutex);
  Swap(indices, static_cast<IndexBuffer*>(pIndexData));
  return D3D_OK;
}

HRESULT Device::GetIndices(IDirect3DIndexBuffer9** ppIndexData) {
  std::lock_guard lock(gMutex);
  return HandOut(indices, ppIndexData);
}

}  // namespace d3d9metal
