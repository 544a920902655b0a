// The renderer's IDirect3DDevice9: its GPU objects, the state it records, and the frame model (one command
// buffer per frame, at most three frames in flight, 64-bit frame serials, one upload arena per frame).
#pragma once
#include <atomic>
#include <memory>

#include "d3d9metal/d3d9_stubs.h"
#include "d3d9metal/frame_semaphore.h"
#include "plat/gpu.h"
#include "recomp/types.h"

namespace d3d9metal {

class SurfaceImpl;

// Sample count of a multisample type and quality, 0 when unsupported: none gives 1, non-maskable gives
// 2 << quality for qualities 0-2, any other type its own number, checked against the device.
u32 SampleCount(plat::gpu::Device& device, D3DMULTISAMPLE_TYPE type, DWORD quality);
// A multisample render target, not mipmapped, in private storage.
std::shared_ptr<plat::gpu::Texture> NewMSAA(plat::gpu::Device& device, plat::gpu::PixelFormat format, u32 width,
                                            u32 height, u32 samples);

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
  // Ends the open render pass.
  void endPass();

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
  u32 dirty = 0;
  std::shared_ptr<plat::gpu::Buffer> zeroBuffer;
  std::shared_ptr<plat::gpu::Texture> dummy2D, dummyCube, dummy3D;
  std::shared_ptr<plat::gpu::Function> blitVS, blitFS;

 private:
  ~Device();
  // Binds render target 0 and the depth surface to the back buffer and the automatic depth surface.
  void bindBackbuffer();
};

}  // namespace d3d9metal
