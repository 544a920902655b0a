/*
 * Creates, resets and destroys a Direct3D 9 device that runs on a Metal device. DeviceCreate calls
 * init, which settles the presentation parameters in pp and then makes the surfaces, sets the
 * default state and binds the surfaces, each step reading what an earlier one left. GPU work
 * gathers in one lazily opened command buffer, which flushCommandBuffer commits; Reset and the
 * destructor go through it before they drop surfaces. Bound slots and the device's own surface
 * pointers hold separate references, so each is released on its own.
 */
#include "d3d9metal/device.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>

#include "d3d9metal/buffers.h"
#include "d3d9metal/common.h"
#include "d3d9metal/device_libraries.h"
#include "d3d9metal/direct3d9.h"
#include "d3d9metal/query.h"
#include "d3d9metal/renderer_settings.h"
#include "d3d9metal/shader_objects.h"
#include "d3d9metal/surface.h"
#include "d3d9metal/vertex_decl.h"

namespace d3d9metal {

namespace gpu = plat::gpu;

namespace {

constexpr u32 kDefaultWidth = 640, kDefaultHeight = 480;

// Texture stage operations and arguments of the default stage states.
constexpr u32 kTopDisable = 1, kTopSelectArg1 = 2, kTopModulate = 4;
constexpr u32 kTaCurrent = 1, kTaTexture = 2;

// Releases a held object and forgets it.
template <class T>
void Drop(T*& object) {
  if (object) object->Release();
  object = nullptr;
}

// Makes path and every folder above it, ignoring failures.
void MakeFolders(const std::string& path) {
  // The search starts at 1 so that the leading slash of an absolute path is not taken for a
  // folder: "/a/b" makes "/a/" and then "/a/b".
  for (size_t slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1))
    mkdir(path.substr(0, slash + 1).c_str(), 0755);
  mkdir(path.c_str(), 0755);
}

gpu::TextureDescriptor Descriptor2D(gpu::PixelFormat format, u32 width, u32 height) {
  gpu::TextureDescriptor d;
  d.pixelFormat = format;
  d.width = width;
  d.height = height;
  return d;
}

}  // namespace

u32 SampleCount(gpu::Device& device, D3DMULTISAMPLE_TYPE type, DWORD quality) {
  u32 count;
  if (type == D3DMULTISAMPLE_NONE) {
    count = 1;
  } else if (type == D3DMULTISAMPLE_NONMASKABLE) {
    if (quality > 2) return 0;
    // Qualities 0, 1 and 2 give 2, 4 and 8 samples.
    count = 2u << quality;
  } else {
    // The remaining enumerators equal their sample count, so D3DMULTISAMPLE_4_SAMPLES is simply 4.
    count = type;
  }
  return device.supportsTextureSampleCount(count) ? count : 0;
}

std::shared_ptr<gpu::Texture> NewMSAA(gpu::Device& device, gpu::PixelFormat format, u32 width, u32 height,
                                      u32 samples) {
  gpu::TextureDescriptor d = Descriptor2D(format, width, height);
  d.textureType = gpu::TextureType::Type2DMultisample;
  d.sampleCount = samples;
  // Without the shader-read usage such a texture can be rendered to but not sampled.
  d.usage = gpu::TextureUsageRenderTarget;
  d.storageMode = gpu::StorageMode::Private;
  return device.newTextureWithDescriptor(d);
}

HRESULT HandOutDevice(IDirect3DDevice9* device, IDirect3DDevice9** out) {
  if (!out) return D3DERR_INVALIDCALL;
  // The added reference belongs to the caller, who has to release it.
  device->AddRef();
  *out = device;
  return S_OK;
}

HRESULT DeviceCreate(IDirect3D9* d3d, UINT adapter, D3DDEVTYPE type, HWND focus, DWORD flags, D3DPRESENT_PARAMETERS* pp,
                     IDirect3DDevice9** out) {
  if (!pp || !out) return D3DERR_INVALIDCALL;
  // The device is born with one reference, which becomes the caller's on success. On failure
  // Release takes it to zero and runs the destructor on a half-built object, which is why the
  // destructor tests queue and frameSem first.
  auto* device = new Device();
  const HRESULT hr = device->init(d3d, adapter, type, focus, flags, pp);
  if (hr < 0) {
    device->Release();
    return hr;
  }
  *out = device;
  return hr;
}

HRESULT Device::init(IDirect3D9* d3d_, UINT adapter, D3DDEVTYPE type, HWND focus, DWORD flags,
                     D3DPRESENT_PARAMETERS* params) {
  std::lock_guard lock(gMutex);
  metalDevice = gpu::CreateSystemDefaultDevice();
  if (!metalDevice) return D3DERR_NOTAVAILABLE;
  queue = metalDevice->newCommandQueue();

  d3d = d3d_;
  pp = *params;
  creation = {adapter, type, focus, flags};

  // The device window takes precedence over the focus window. Without a resolver or a matching
  // layer, layer stays null and the sizes below fall back to the defaults.
  if (gResolver) layer = gResolver(pp.hDeviceWindow ? pp.hDeviceWindow : focus);
  if (layer) {
    layer->setDevice(metalDevice);
    layer->setPixelFormat(gpu::PixelFormat::BGRA8Unorm);
    // Lets the drawable's texture serve for more than a render attachment.
    layer->setFramebufferOnly(false);
    layer->setDisplaySyncEnabled(gVsync.load());
    double width = 0, height = 0;
    layer->drawableSize(&width, &height);
    // Only a layer that has no size yet is given one; an existing drawable size is kept.
    if (width < 1)
      layer->setDrawableSize(pp.BackBufferWidth ? pp.BackBufferWidth : kDefaultWidth,
                             pp.BackBufferHeight ? pp.BackBufferHeight : kDefaultHeight);
  }

  double drawableWidth = kDefaultWidth, drawableHeight = kDefaultHeight;
  if (layer) layer->drawableSize(&drawableWidth, &drawableHeight);
  // Each dimension is filled in separately: a request of 0 x 600 on a 1280 x 720 drawable becomes
  // 1280 x 600. The completed values are also copied back to the caller's structure below.
  if (pp.BackBufferWidth == 0) pp.BackBufferWidth = static_cast<UINT>(drawableWidth);
  if (pp.BackBufferHeight == 0) pp.BackBufferHeight = static_cast<UINT>(drawableHeight);
  if (pp.BackBufferFormat == D3DFMT_UNKNOWN) pp.BackBufferFormat = D3DFMT_A8R8G8B8;
  if (pp.BackBufferCount == 0) pp.BackBufferCount = 1;

  createBackbuffer();
  *params = pp;
  // Must follow the settling of pp, because the default depth test depends on
  // EnableAutoDepthStencil.
  resetState();

  bindBackbuffer();
  scissor = {0, 0, static_cast<LONG>(pp.BackBufferWidth), static_cast<LONG>(pp.BackBufferHeight)};

  // The first frame takes its slot here, leaving two of the three free; the destructor gives back
  // the slot of the frame then open. Serials start at 1, so the initial completedSerial of 0 means
  // that no frame has finished.
  frameSem = std::make_unique<FrameSemaphore>(kFramesInFlight);
  frameSem->wait();
  frameSerial = 1;

  for (Arena& arena : arenas) {
    // Write-combined memory suits sequential CPU writes but is slow to read back, so treat arena
    // memory as write-only on the CPU.
    arena.buffer = metalDevice->newBufferWithLength(kArenaSize, gpu::ResourceCPUCacheModeWriteCombined);
    arena.size = kArenaSize;
  }
  // Options of 0 mean shared storage with the default CPU cache mode, so the CPU can read the
  // counters.
  for (auto& buffer : visBuffers) buffer = metalDevice->newBufferWithLength(kVisBufferSize, 0);
  zeroBuffer = metalDevice->newBufferWithLength(256, 0);

  std::shared_ptr<gpu::Error> error;
  std::shared_ptr<gpu::Library> library = metalDevice->newLibraryWithSource(kBlitLibrary, {}, &error);
  if (!library) {
    fprintf(stderr, "[d3d9metal] blit shader: %s\n", error ? error->localizedDescription().c_str() : "");
    return D3DERR_NOTAVAILABLE;
  }
  blitVS = library->newFunctionWithName("blit_vs");
  blitFS = library->newFunctionWithName("blit_fs");

  // A cache folder that is already set wins over the one under HOME. With neither, gCacheDir stays
  // empty and no folder is made.
  if (const char* home = getenv("HOME"); gCacheDir.empty() && home)
    gCacheDir = std::string(home) + "/Library/Caches/d3d9metal";
  if (!gCacheDir.empty()) MakeFolders(gCacheDir + "/msl");
  return D3D_OK;
}

// Only the device's own references go here. Surfaces still bound keep theirs until bindBackbuffer
// runs, so callers must call that next.
void Device::createBackbuffer() {
  Drop(backBuffer);
  Drop(autoDepth);
  u32 samples = SampleCount(*metalDevice, pp.MultiSampleType, pp.MultiSampleQuality);
  // An unsupported type is not an error: the type in pp is rewritten to none, and the callers pass
  // that back to the application.
  if (pp.MultiSampleType != D3DMULTISAMPLE_NONE && samples == 0) {
    WarnOnce("bbmsaa", "back buffer multisample type %d/%u unsupported, using none", pp.MultiSampleType,
             pp.MultiSampleQuality);
    pp.MultiSampleType = D3DMULTISAMPLE_NONE;
  }
  if (samples == 0) samples = 1;
  const u32 width = pp.BackBufferWidth, height = pp.BackBufferHeight;

  // The pixel format is fixed, whatever BackBufferFormat asks for. BGRA8 has the same byte order
  // in memory as A8R8G8B8, the format the surface reports.
  gpu::TextureDescriptor color = Descriptor2D(gpu::PixelFormat::BGRA8Unorm, width, height);
  color.usage = gpu::TextureUsageShaderRead | gpu::TextureUsageRenderTarget;
  color.storageMode = gpu::StorageMode::Private;
  backBuffer = new SurfaceImpl(this, {D3DFMT_A8R8G8B8, D3DRTYPE_SURFACE, D3DUSAGE_RENDERTARGET, D3DPOOL_DEFAULT,
                                      pp.MultiSampleType, pp.MultiSampleQuality, width, height});
  backBuffer->texture = metalDevice->newTextureWithDescriptor(color);
  // With multisampling the surface has two textures: this one to render into and the single-sample
  // one above, which shaders can read.
  if (samples > 1)
    backBuffer->msaaTexture = NewMSAA(*metalDevice, gpu::PixelFormat::BGRA8Unorm, width, height, samples);

  // autoDepth was dropped above, so it stays null and bindBackbuffer then binds no depth surface.
  if (!pp.EnableAutoDepthStencil) return;
  autoDepth = new SurfaceImpl(this, {pp.AutoDepthStencilFormat, D3DRTYPE_SURFACE, D3DUSAGE_DEPTHSTENCIL,
                                     D3DPOOL_DEFAULT, pp.MultiSampleType, pp.MultiSampleQuality, width, height});
  autoDepth->isDepth = true;
  // Unlike the colour surface, depth has just one texture, and the multisample one takes its
  // place. Both branches use the same Metal format regardless of AutoDepthStencilFormat.
  if (samples > 1) {
    autoDepth->texture = NewMSAA(*metalDevice, gpu::PixelFormat::Depth32Float_Stencil8, width, height, samples);
  } else {
    gpu::TextureDescriptor depth = Descriptor2D(gpu::PixelFormat::Depth32Float_Stencil8, width, height);
    depth.usage = gpu::TextureUsageRenderTarget;
    depth.storageMode = gpu::StorageMode::Private;
    autoDepth->texture = metalDevice->newTextureWithDescriptor(depth);
  }
}

void Device::resetState() {
  std::fill(std::begin(rs), std::end(rs), 0u);
  // The two-dimensional arrays are contiguous, so each is filled as one flat run; for ss that is
  // 20 * 16 = 320 values.
  std::fill(&ss[0][0], &ss[0][0] + sizeof ss / sizeof(u32), 0u);
  std::fill(&tss[0][0], &tss[0][0] + sizeof tss / sizeof(u32), 0u);
  std::fill(&vsF[0][0], &vsF[0][0] + sizeof vsF / sizeof(float), 0.0f);
  std::fill(&psF[0][0], &psF[0][0] + sizeof psF / sizeof(float), 0.0f);
  std::fill(&vsI[0][0], &vsI[0][0] + sizeof vsI / sizeof(i32), 0);
  std::fill(&psI[0][0], &psI[0][0] + sizeof psI / sizeof(i32), 0);
  std::fill(std::begin(vsB), std::end(vsB), 0u);
  std::fill(std::begin(psB), std::end(psB), 0u);

  // The depth test starts enabled only if the device makes its own depth surface.
  rs[D3DRS_ZENABLE] = pp.EnableAutoDepthStencil ? 1 : 0;
  rs[D3DRS_FILLMODE] = D3DFILL_SOLID;
  rs[D3DRS_ZWRITEENABLE] = 1;
  rs[D3DRS_SRCBLEND] = D3DBLEND_ONE;
  rs[D3DRS_DESTBLEND] = D3DBLEND_ZERO;
  rs[D3DRS_CULLMODE] = D3DCULL_CCW;
  rs[D3DRS_ZFUNC] = D3DCMP_LESSEQUAL;
  rs[D3DRS_ALPHAFUNC] = D3DCMP_ALWAYS;
  rs[D3DRS_STENCILFAIL] = rs[D3DRS_STENCILZFAIL] = rs[D3DRS_STENCILPASS] = D3DSTENCILOP_KEEP;
  rs[D3DRS_STENCILFUNC] = D3DCMP_ALWAYS;
  rs[D3DRS_STENCILMASK] = rs[D3DRS_STENCILWRITEMASK] = 0xFFFFFFFF;
  rs[D3DRS_MULTISAMPLEANTIALIAS] = 1;
  rs[D3DRS_MULTISAMPLEMASK] = 0xFFFFFFFF;
  // 15 sets all four channel bits, so every render target starts with red, green, blue and alpha
  // writable.
  rs[D3DRS_COLORWRITEENABLE] = rs[D3DRS_COLORWRITEENABLE1] = rs[D3DRS_COLORWRITEENABLE2] = rs[D3DRS_COLORWRITEENABLE3] =
      15;
  rs[D3DRS_BLENDOP] = D3DBLENDOP_ADD;
  rs[D3DRS_SRCBLENDALPHA] = D3DBLEND_ONE;
  rs[D3DRS_DESTBLENDALPHA] = D3DBLEND_ZERO;
  rs[D3DRS_BLENDOPALPHA] = D3DBLENDOP_ADD;
  for (auto& sampler : ss) {
    sampler[D3DSAMP_ADDRESSU] = sampler[D3DSAMP_ADDRESSV] = sampler[D3DSAMP_ADDRESSW] = D3DTADDRESS_WRAP;
    sampler[D3DSAMP_MAGFILTER] = sampler[D3DSAMP_MINFILTER] = D3DTEXF_POINT;
    sampler[D3DSAMP_MIPFILTER] = D3DTEXF_NONE;
    sampler[D3DSAMP_MAXANISOTROPY] = 1;
  }
  for (int stage = 0; stage < 8; stage++) {
    u32* t = tss[stage];
    // Stage 0 multiplies the texture colour by the current colour and takes alpha from the texture
    // alone. A disabled stage ends the chain, so stages 1 to 7 have no effect until the
    // application enables them.
    t[D3DTSS_COLOROP] = stage == 0 ? kTopModulate : kTopDisable;
    t[D3DTSS_ALPHAOP] = stage == 0 ? kTopSelectArg1 : kTopDisable;
    t[D3DTSS_COLORARG1] = t[D3DTSS_ALPHAARG1] = kTaTexture;
    t[D3DTSS_COLORARG2] = t[D3DTSS_ALPHAARG2] = kTaCurrent;
    t[D3DTSS_RESULTARG] = kTaCurrent;
  }
}

void Device::bindBackbuffer() {
  // All slots are released, not just slot 0, so no target from before a reset stays bound.
  for (SurfaceImpl*& target : renderTargets) Drop(target);
  Drop(depthStencil);
  renderTargets[0] = backBuffer;
  // The slot needs a reference besides the one backBuffer holds, since both are dropped
  // separately.
  if (backBuffer) backBuffer->AddRef();
  depthStencil = autoDepth;
  if (autoDepth) autoDepth->AddRef();
  viewport = {0, 0, pp.BackBufferWidth, pp.BackBufferHeight, 0.0f, 1.0f};
}

std::shared_ptr<gpu::Texture> Device::dummyFor(D3DRESOURCETYPE type) {
  // A reference to the cache slot, so the assignment below fills the right member. Types other
  // than cube and volume share the 2D one.
  std::shared_ptr<gpu::Texture>& dummy = type == D3DRTYPE_CUBETEXTURE     ? dummyCube
                                         : type == D3DRTYPE_VOLUMETEXTURE ? dummy3D
                                                                          : dummy2D;
  if (dummy) return dummy;
  gpu::TextureDescriptor d = Descriptor2D(gpu::PixelFormat::RGBA8Unorm, 1, 1);
  if (type == D3DRTYPE_CUBETEXTURE) d.textureType = gpu::TextureType::TypeCube;
  if (type == D3DRTYPE_VOLUMETEXTURE) d.textureType = gpu::TextureType::Type3D;
  dummy = metalDevice->newTextureWithDescriptor(d);
  // The slot is still empty after a failure, so the next request tries again.
  if (!dummy) return nullptr;
  const u8 black[4] = {0, 0, 0, 0xFF};
  for (u64 slice = 0; slice < dummy->arrayLength(); slice++)
    dummy->replaceRegion(gpu::RegionMake3D(0, 0, 0, 1, 1, 1), 0, slice, black, 4, 4);
  return dummy;
}

bool Device::arenaAlloc(u64 length, std::shared_ptr<gpu::Buffer>* buffer, u64* offset, void** cpu) {
  Arena& arena = arenas[arenaIndex];
  // Rounds the fill level up to a multiple of 256: 300 used bytes give (300 + 255) / 256 = 2, so
  // the block starts at 512.
  const u64 at = (arena.used + 255) / 256 * 256;
  // An oversized request leaves arena.used alone, so smaller ones later in the frame can still
  // fit.
  if (at + length > arena.size) {
    *buffer = metalDevice->newBufferWithLength(length, 0);
    *offset = 0;
  } else {
    arena.used = at + length;
    *buffer = arena.buffer;
    *offset = at;
  }
  *cpu = *buffer ? static_cast<u8*>((*buffer)->contents()) + *offset : nullptr;
  return true;
}

const std::shared_ptr<gpu::CommandBuffer>& Device::commandBuffer() {
  if (!cmdBuf) cmdBuf = queue->commandBuffer();
  return cmdBuf;
}

void Device::flushCommandBuffer(bool wait) {
  // Metal requires encoding to end before a commit. cmdBuf is tested only afterwards, so that work
  // added by ending the pass is committed too.
  endPass();
  if (!cmdBuf) return;
  // A committed buffer accepts no more commands, so the member is emptied and the next
  // commandBuffer() call opens a new one. The local pointer keeps this one alive for the wait.
  std::shared_ptr<gpu::CommandBuffer> committed = std::move(cmdBuf);
  cmdBuf = nullptr;
  committed->commit();
  if (wait) committed->waitUntilCompleted();
}

HRESULT Device::Reset(D3DPRESENT_PARAMETERS* params) {
  if (!params) return D3DERR_INVALIDCALL;
  std::lock_guard lock(gMutex);
  flushCommandBuffer(true);
  // The old size has to be read before createBackbuffer drops the surface. A zero dimension keeps
  // the previous size here, whereas init asks the layer.
  const u32 oldWidth = backBuffer ? backBuffer->desc.Width : kDefaultWidth;
  const u32 oldHeight = backBuffer ? backBuffer->desc.Height : kDefaultHeight;
  pp = *params;
  if (pp.BackBufferWidth == 0) pp.BackBufferWidth = oldWidth;
  if (pp.BackBufferHeight == 0) pp.BackBufferHeight = oldHeight;
  createBackbuffer();
  *params = pp;
  bindBackbuffer();
  // Equals kDirtyAll: the targets have been replaced, so everything is applied again before the
  // next draw.
  dirty = 0xFFFF;
  return D3D_OK;
}

void Device::finishCommittedWork() {
  endPass();
  if (cmdBuf) {
    flushCommandBuffer(true);
    return;
  }
  // Buffers of one queue run in commit order, so waiting for an empty one committed last also
  // waits for those before it.
  std::shared_ptr<gpu::CommandBuffer> last = queue->commandBuffer();
  last->commit();
  last->waitUntilCompleted();
}

void Device::foldQueryRecords() {
  const u64 completed = completedSerial.load();
  // Walks a copy, so recordQueries may change during the calls without upsetting the loop.
  for (Query* query : std::vector<Query*>(recordQueries)) query->foldCompleted(completed);
}

Device::~Device() {
  if (cmdBuf) flushCommandBuffer(true);
  // queue is null when init found no Metal device. Otherwise the GPU finishes its work before any
  // reference below is dropped.
  if (queue) finishCommittedWork();
  if (frameSem) frameSem->signal();
  for (SurfaceImpl*& target : renderTargets) Drop(target);
  Drop(depthStencil);
  for (IDirect3DBaseTexture9*& texture : textures) Drop(texture);
  Drop(decl);
  Drop(vs);
  Drop(ps);
  Drop(indices);
  for (Stream& stream : streams) Drop(stream.vb);
  Drop(backBuffer);
  Drop(autoDepth);
}

HRESULT Device::QueryInterface(REFIID, void** ppvObject) {
  if (!ppvObject) return D3DERR_INVALIDCALL;
  AddRef();
  *ppvObject = static_cast<IDirect3DDevice9*>(this);
  return S_OK;
}

ULONG Device::AddRef() { return static_cast<ULONG>(refs.fetch_add(1) + 1); }

ULONG Device::Release() {
  // The count is kept in a local because members must not be touched after the delete.
  const i32 left = refs.fetch_sub(1) - 1;
  if (left == 0) delete this;
  return static_cast<ULONG>(left);
}

// A fixed figure of 1 GiB, not a measurement.
UINT Device::GetAvailableTextureMem() { return 0x40000000; }

HRESULT Device::GetDeviceCaps(D3DCAPS9* pCaps) {
  if (!pCaps) return D3DERR_INVALIDCALL;
  FillCaps(pCaps);
  return D3D_OK;
}

HRESULT Device::GetDirect3D(IDirect3D9** ppD3D9) {
  if (!ppD3D9) return D3DERR_INVALIDCALL;
  std::lock_guard lock(gMutex);
  // d3d itself is held uncounted, so a reference is added just for the caller.
  if (d3d) d3d->AddRef();
  *ppD3D9 = d3d;
  return D3D_OK;
}

HRESULT Device::GetDisplayMode(UINT, D3DDISPLAYMODE* pMode) {
  if (!pMode) return D3DERR_INVALIDCALL;
  // The mode is put together from the back buffer size and a fixed 60 Hz; the display is not
  // asked.
  std::lock_guard lock(gMutex);
  *pMode = {pp.BackBufferWidth, pp.BackBufferHeight, 60, D3DFMT_X8R8G8B8};
  return D3D_OK;
}

HRESULT Device::GetCreationParameters(D3DDEVICE_CREATION_PARAMETERS* pParameters) {
  if (!pParameters) return D3DERR_INVALIDCALL;
  *pParameters = creation;
  return D3D_OK;
}

UINT Device::GetNumberOfSwapChains() {
  std::lock_guard lock(gMutex);
  return 1;
}

HRESULT Device::GetBackBuffer(UINT, UINT, D3DBACKBUFFER_TYPE, IDirect3DSurface9** ppBackBuffer) {
  if (!ppBackBuffer) return D3DERR_INVALIDCALL;
  std::lock_guard lock(gMutex);
  // The index arguments are ignored: each call returns the one back buffer with a reference the
  // caller must release.
  backBuffer->AddRef();
  *ppBackBuffer = backBuffer;
  return D3D_OK;
}

}  // namespace d3d9metal
