// The renderer's IDirect3DDevice9: its GPU objects, the state it records, and the frame model (one command
// buffer per frame, at most three frames in flight, 64-bit frame serials, one upload arena per frame).
#pragma once
#include <atomic>
#include <memory>
#include <unordered_map>
#include <vector>

#include "d3d9metal/d3d9_stubs.h"
#include "d3d9metal/frame_semaphore.h"
#include "plat/gpu.h"
#include "recomp/types.h"

namespace d3d9metal {

class SurfaceImpl;
class Query;
class VertexDecl;
class VertexShader;
class PixelShader;
class VertexBuffer;
class IndexBuffer;

// Bits of Device::dirty: state to re-apply before the next draw.
enum DirtyBits : u32 {
  kDirtyPipeline = 0x01,
  kDirtyDepthStencil = 0x02,
  kDirtyRaster = 0x04,
  kDirtyVertexUniforms = 0x08,
  kDirtyPixelUniforms = 0x10,
  kDirtyTextures = 0x20,
  kDirtyVertexBuffers = 0x40,
  kDirtyViewport = 0x80,
  kDirtyAll = 0xFFFF,
};

struct Stream {
  VertexBuffer* vb = nullptr;
  u32 offset = 0;
  u32 stride = 0;
  u32 freq = 1;
};

// Sample count of a multisample type and quality, 0 when unsupported: none gives 1, non-maskable gives
// 2 << quality for qualities 0-2, any other type its own number, checked against the device.
u32 SampleCount(plat::gpu::Device& device, D3DMULTISAMPLE_TYPE type, DWORD quality);
// A multisample render target, not mipmapped, in private storage.
std::shared_ptr<plat::gpu::Texture> NewMSAA(plat::gpu::Device& device, plat::gpu::PixelFormat format, u32 width,
                                            u32 height, u32 samples);

// GetDevice of every resource: the device with one more reference.
HRESULT HandOutDevice(IDirect3DDevice9* device, IDirect3DDevice9** out);

// Makes a device; on failure the out pointer is left alone.
HRESULT DeviceCreate(IDirect3D9* d3d, UINT adapter, D3DDEVTYPE type, HWND focus, DWORD flags, D3DPRESENT_PARAMETERS* pp,
                     IDirect3DDevice9** out);

// Per-frame upload memory: sub-allocations are never freed one by one, the whole arena is emptied when its
// frame comes round again.
struct Arena {
  std::shared_ptr<plat::gpu::Buffer> buffer;
  u64 used = 0;
  u64 size = 0;
};

class Device final : public Stub_IDirect3DDevice9 {
 public:
  static constexpr u64 kArenaSize = 0x3000000;  // 48 MiB
  static constexpr u64 kVisBufferSize = 65536;  // 8192 64-bit counters
  static constexpr int kArenas = 3;
  static constexpr int kVisBuffers = 8;
  static constexpr int kFramesInFlight = 3;
  static constexpr int kRenderTargets = 4;

  HRESULT QueryInterface(REFIID riid, void** ppvObject) override;
  ULONG AddRef() override;
  ULONG Release() override;
  UINT GetAvailableTextureMem() override;
  HRESULT GetDeviceCaps(D3DCAPS9* pCaps) override;
  HRESULT GetDirect3D(IDirect3D9** ppD3D9) override;
  HRESULT GetDisplayMode(UINT iSwapChain, D3DDISPLAYMODE* pMode) override;
  HRESULT GetCreationParameters(D3DDEVICE_CREATION_PARAMETERS* pParameters) override;
  UINT GetNumberOfSwapChains() override;
  HRESULT Reset(D3DPRESENT_PARAMETERS* pPresentationParameters) override;
  HRESULT GetBackBuffer(UINT iSwapChain, UINT iBackBuffer, D3DBACKBUFFER_TYPE Type,
                        IDirect3DSurface9** ppBackBuffer) override;
  // Ends the frame: shows the back buffer in the layer, commits, waits for a frame slot, then paces.
  HRESULT Present(const RECT* pSourceRect, const RECT* pDestRect, HWND hDestWindowOverride,
                  const RGNDATA* pDirtyRegion) override;

  HRESULT CreateTexture(UINT Width, UINT Height, UINT Levels, DWORD Usage, D3DFORMAT Format, D3DPOOL Pool,
                        IDirect3DTexture9** ppTexture, HANDLE* pSharedHandle) override;
  HRESULT CreateVolumeTexture(UINT Width, UINT Height, UINT Depth, UINT Levels, DWORD Usage, D3DFORMAT Format,
                              D3DPOOL Pool, IDirect3DVolumeTexture9** ppVolumeTexture, HANDLE* pSharedHandle) override;
  HRESULT CreateCubeTexture(UINT EdgeLength, UINT Levels, DWORD Usage, D3DFORMAT Format, D3DPOOL Pool,
                            IDirect3DCubeTexture9** ppCubeTexture, HANDLE* pSharedHandle) override;
  HRESULT CreateRenderTarget(UINT Width, UINT Height, D3DFORMAT Format, D3DMULTISAMPLE_TYPE MultiSample,
                             DWORD MultisampleQuality, BOOL Lockable, IDirect3DSurface9** ppSurface,
                             HANDLE* pSharedHandle) override;
  HRESULT CreateDepthStencilSurface(UINT Width, UINT Height, D3DFORMAT Format, D3DMULTISAMPLE_TYPE MultiSample,
                                    DWORD MultisampleQuality, BOOL Discard, IDirect3DSurface9** ppSurface,
                                    HANDLE* pSharedHandle) override;
  HRESULT CreateOffscreenPlainSurface(UINT Width, UINT Height, D3DFORMAT Format, D3DPOOL Pool,
                                      IDirect3DSurface9** ppSurface, HANDLE* pSharedHandle) override;
  HRESULT CreateVertexBuffer(UINT Length, DWORD Usage, DWORD FVF, D3DPOOL Pool, IDirect3DVertexBuffer9** ppVertexBuffer,
                             HANDLE* pSharedHandle) override;
  HRESULT CreateIndexBuffer(UINT Length, DWORD Usage, D3DFORMAT Format, D3DPOOL Pool,
                            IDirect3DIndexBuffer9** ppIndexBuffer, HANDLE* pSharedHandle) override;
  HRESULT CreateVertexDeclaration(const D3DVERTEXELEMENT9* pVertexElements,
                                  IDirect3DVertexDeclaration9** ppDecl) override;
  HRESULT CreateVertexShader(const DWORD* pFunction, IDirect3DVertexShader9** ppShader) override;
  HRESULT CreatePixelShader(const DWORD* pFunction, IDirect3DPixelShader9** ppShader) override;
  HRESULT CreateQuery(D3DQUERYTYPE Type, IDirect3DQuery9** ppQuery) override;

  HRESULT SetRenderTarget(DWORD RenderTargetIndex, IDirect3DSurface9* pRenderTarget) override;
  HRESULT GetRenderTarget(DWORD RenderTargetIndex, IDirect3DSurface9** ppRenderTarget) override;
  HRESULT SetDepthStencilSurface(IDirect3DSurface9* pNewZStencil) override;
  HRESULT GetDepthStencilSurface(IDirect3DSurface9** ppZStencilSurface) override;
  HRESULT BeginScene() override { return D3D_OK; }
  HRESULT EndScene() override { return D3D_OK; }
  HRESULT SetViewport(const D3DVIEWPORT9* pViewport) override;
  HRESULT GetViewport(D3DVIEWPORT9* pViewport) override;
  HRESULT SetRenderState(D3DRENDERSTATETYPE State, DWORD Value) override;
  HRESULT GetRenderState(D3DRENDERSTATETYPE State, DWORD* pValue) override;
  HRESULT GetTexture(DWORD Stage, IDirect3DBaseTexture9** ppTexture) override;
  HRESULT SetTexture(DWORD Stage, IDirect3DBaseTexture9* pTexture) override;
  HRESULT SetTextureStageState(DWORD Stage, D3DTEXTURESTAGESTATETYPE Type, DWORD Value) override;
  HRESULT GetSamplerState(DWORD Sampler, D3DSAMPLERSTATETYPE Type, DWORD* pValue) override;
  HRESULT SetSamplerState(DWORD Sampler, D3DSAMPLERSTATETYPE Type, DWORD Value) override;
  HRESULT ValidateDevice(DWORD* pNumPasses) override;
  HRESULT SetScissorRect(const RECT* pRect) override;
  HRESULT GetScissorRect(RECT* pRect) override;
  HRESULT SetVertexDeclaration(IDirect3DVertexDeclaration9* pDecl) override;
  HRESULT GetVertexDeclaration(IDirect3DVertexDeclaration9** ppDecl) override;
  HRESULT SetFVF(DWORD FVF) override;
  HRESULT GetFVF(DWORD* pFVF) override;
  HRESULT SetVertexShader(IDirect3DVertexShader9* pShader) override;
  HRESULT GetVertexShader(IDirect3DVertexShader9** ppShader) override;
  HRESULT SetVertexShaderConstantF(UINT StartRegister, const float* pConstantData, UINT Vector4fCount) override;
  HRESULT GetVertexShaderConstantF(UINT StartRegister, float* pConstantData, UINT Vector4fCount) override;
  HRESULT SetVertexShaderConstantI(UINT StartRegister, const int* pConstantData, UINT Vector4iCount) override;
  HRESULT SetVertexShaderConstantB(UINT StartRegister, const BOOL* pConstantData, UINT BoolCount) override;
  HRESULT SetStreamSource(UINT StreamNumber, IDirect3DVertexBuffer9* pStreamData, UINT OffsetInBytes,
                          UINT Stride) override;
  HRESULT GetStreamSource(UINT StreamNumber, IDirect3DVertexBuffer9** ppStreamData, UINT* pOffsetInBytes,
                          UINT* pStride) override;
  HRESULT SetStreamSourceFreq(UINT StreamNumber, UINT Setting) override;
  HRESULT SetIndices(IDirect3DIndexBuffer9* pIndexData) override;
  HRESULT GetIndices(IDirect3DIndexBuffer9** ppIndexData) override;
  HRESULT SetPixelShader(IDirect3DPixelShader9* pShader) override;
  HRESULT GetPixelShader(IDirect3DPixelShader9** ppShader) override;
  HRESULT SetPixelShaderConstantF(UINT StartRegister, const float* pConstantData, UINT Vector4fCount) override;
  HRESULT GetPixelShaderConstantF(UINT StartRegister, float* pConstantData, UINT Vector4fCount) override;
  HRESULT SetPixelShaderConstantI(UINT StartRegister, const int* pConstantData, UINT Vector4iCount) override;
  HRESULT SetPixelShaderConstantB(UINT StartRegister, const BOOL* pConstantData, UINT BoolCount) override;

  HRESULT Clear(DWORD Count, const D3DRECT* pRects, DWORD Flags, D3DCOLOR Color, float Z, DWORD Stencil) override;
  HRESULT ColorFill(IDirect3DSurface9* pSurface, const RECT* pRect, D3DCOLOR color) override;
  HRESULT StretchRect(IDirect3DSurface9* pSourceSurface, const RECT* pSourceRect, IDirect3DSurface9* pDestSurface,
                      const RECT* pDestRect, D3DTEXTUREFILTERTYPE Filter) override;
  HRESULT UpdateSurface(IDirect3DSurface9* pSourceSurface, const RECT* pSourceRect,
                        IDirect3DSurface9* pDestinationSurface, const POINT* pDestPoint) override;
  HRESULT UpdateTexture(IDirect3DBaseTexture9* pSourceTexture, IDirect3DBaseTexture9* pDestinationTexture) override;
  HRESULT GetRenderTargetData(IDirect3DSurface9* pRenderTarget, IDirect3DSurface9* pDestSurface) override;

  HRESULT init(IDirect3D9* d3d, UINT adapter, D3DDEVTYPE type, HWND focus, DWORD flags, D3DPRESENT_PARAMETERS* pp);
  // (Re)makes the back buffer and the automatic depth surface from pp.
  void createBackbuffer();
  // The default render, sampler and stage states and zero shader constants.
  void resetState();
  // An opaque black 1x1 texture of the kind a resource type samples as, made on first request.
  std::shared_ptr<plat::gpu::Texture> dummyFor(D3DRESOURCETYPE type);
  // length bytes of this frame's arena at a 256-byte boundary, or a buffer of their own when it is full.
  bool arenaAlloc(u64 length, std::shared_ptr<plat::gpu::Buffer>* buffer, u64* offset, void** cpu);
  // The frame's open command buffer, made on first use.
  const std::shared_ptr<plat::gpu::CommandBuffer>& commandBuffer();
  // Ends the pass and commits the open command buffer, waiting for it when asked.
  void flushCommandBuffer(bool wait);
  // Opens a pass on the bound targets, the pending clears as its load actions, unless one is open or the
  // targets' sample counts disagree (the clears are then dropped).
  void beginPassIfNeeded();
  // Ends the open pass; pending clears get an empty pass of their own.
  void endPass();
  // Draws the rectangles (pixels of a width x height target) into the open pass with the clear pipeline.
  void clearRects(const std::vector<RECT>& rects, DWORD flags, D3DCOLOR color, float z, DWORD stencil, u32 width,
                  u32 height);
  // Draws a rectangle of source into one of destination (null: the whole surface) in a pass of its own.
  void blitSurface(SurfaceImpl& source, const RECT* sourceRect, SurfaceImpl& destination, const RECT* destRect,
                   bool linear);
  // Starts counting for a just-begun occlusion query on the open pass (8192 counters a frame).
  void applyEncoderQueryState();
  // The cached sampler state of sampler row s (0-19) and the depth-stencil state of the render states.
  std::shared_ptr<plat::gpu::SamplerState> samplerFor(u32 s);
  std::shared_ptr<plat::gpu::DepthStencilState> depthStateFor();
  // Returns once all work committed so far has completed, committing the open command buffer (or, with none
  // open, an empty one) and waiting for it.
  void finishCommittedWork();
  // Folds the counts of completed frames into their occlusion queries, before the frames' visibility buffers
  // are written again; called after each frame-slot wait.
  void foldQueryRecords();
  // Draws the back buffer letterboxed into the layer's next drawable and schedules its presentation; with
  // vsync off at most once per refresh interval.
  void presentToLayer();

  std::atomic<i32> refs{1};
  IDirect3D9* d3d = nullptr;  // not counted
  std::shared_ptr<plat::gpu::Device> metalDevice;
  std::shared_ptr<plat::gpu::CommandQueue> queue;
  std::shared_ptr<plat::gpu::CommandBuffer> cmdBuf;
  std::shared_ptr<plat::gpu::RenderCommandEncoder> encoder;
  std::shared_ptr<plat::gpu::MetalLayer> layer;
  D3DPRESENT_PARAMETERS pp{};
  D3DDEVICE_CREATION_PARAMETERS creation{};
  SurfaceImpl* backBuffer = nullptr;
  SurfaceImpl* autoDepth = nullptr;
  std::unique_ptr<FrameSemaphore> frameSem;
  u64 frameSerial = 0;
  std::atomic<u64> completedSerial{0};
  Arena arenas[kArenas];
  i32 arenaIndex = 0;
  std::shared_ptr<plat::gpu::Buffer> visBuffers[kVisBuffers];
  u32 visCount = 0;
  Query* occlusionQuery = nullptr;    // between its BEGIN and END; not counted
  bool visCounting = false;           // the open encoder counts for occlusionQuery
  std::vector<Query*> recordQueries;  // occlusion queries holding records
  u32 rs[256]{};
  u32 ss[20][16]{};
  u32 tss[8][33]{};
  float vsF[256][4]{}, psF[256][4]{};
  i32 vsI[16][4]{}, psI[16][4]{};
  u32 vsB[16]{}, psB[16]{};
  D3DVIEWPORT9 viewport{};
  RECT scissor{};
  SurfaceImpl* renderTargets[kRenderTargets]{};
  SurfaceImpl* depthStencil = nullptr;
  bool clearPending[3]{};  // colour, depth, stencil
  float clearColor[4]{};
  float clearDepth = 1.0f;
  u8 clearStencil = 0;
  u32 passSamples = 1;
  u32 dirty = 0;
  IDirect3DBaseTexture9* textures[20]{};
  VertexDecl* decl = nullptr;
  VertexShader* vs = nullptr;
  PixelShader* ps = nullptr;
  u32 fvf = 0;
  Stream streams[16];
  IndexBuffer* indices = nullptr;
  std::shared_ptr<plat::gpu::RenderPipelineState> boundPipeline;
  std::shared_ptr<plat::gpu::DepthStencilState> boundDepthState;
  std::shared_ptr<plat::gpu::Texture> boundTextures[20];
  std::shared_ptr<plat::gpu::SamplerState> boundSamplers[20];
  std::shared_ptr<plat::gpu::Buffer> boundBuffers[16];
  u64 boundOffsets[16]{};
  u32 boundStrides[16]{};
  i32 boundStencilRef = -1;
  std::unordered_map<u64, std::shared_ptr<plat::gpu::DepthStencilState>> depthStates;
  std::unordered_map<u64, std::shared_ptr<plat::gpu::SamplerState>> samplerStates;
  std::shared_ptr<plat::gpu::Buffer> zeroBuffer;
  std::shared_ptr<plat::gpu::Texture> dummy2D, dummyCube, dummy3D;
  std::shared_ptr<plat::gpu::Function> blitVS, blitFS;
  std::shared_ptr<plat::gpu::Function> clearVS, clearFS;  // compiled on first use
  std::unordered_map<u64, std::shared_ptr<plat::gpu::RenderPipelineState>> blitPipelines;  // blits and clears

 private:
  ~Device();
  // Binds render target 0 and the depth surface to the back buffer and the automatic depth surface.
  void bindBackbuffer();
  // Ends the open encoder, leaving pending clears pending.
  void closeEncoder();
  // Forgets the pending clears.
  void dropClears();
};

// The back buffer's pixels once all work so far has run: rows from the top, bytes B, G, R, A; false without a
// back buffer. device must be a Device.
bool ReadBackbuffer(IDirect3DDevice9* device, std::vector<u8>* bytes, u32* width, u32* height);

}  // namespace d3d9metal
