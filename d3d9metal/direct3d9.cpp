// The IDirect3D9 object: one fixed adapter whose modes come from the main display and whose multisampling
// answers come from one probe GPU device kept for the process; the module's statistics functions.
#include "d3d9metal/direct3d9.h"

#include <atomic>
#include <cstring>
#include <mutex>

#include "d3d9metal/common.h"
#include "d3d9metal/d3d9_stubs.h"
#include "d3d9metal/device.h"
#include "d3d9metal/formats.h"
#include "plat/gpu.h"

namespace d3d9metal {

namespace {

// The GPU device that answers which sample counts textures support; null without a GPU.
plat::gpu::Device* Probe() {
  static std::once_flag once;
  static std::shared_ptr<plat::gpu::Device> probe;
  // Threads that arrive during the first call wait for its result. A null result is kept as well,
  // so the search for a GPU is not repeated.
  std::call_once(once, [] { probe = plat::gpu::CreateSystemDefaultDevice(); });
  return probe.get();
}

// Copies no terminator, so the field has to be zeroed beforehand and be longer than the text.
void CopyText(char* field, const char* text) { std::memcpy(field, text, std::strlen(text)); }

void FillIdentifier(D3DADAPTER_IDENTIFIER9* id) {
  // Supplies the terminators that CopyText leaves out and zeroes the fields not set below.
  std::memset(id, 0, sizeof *id);
  CopyText(id->Driver, "d3d9metal.dll");
  CopyText(id->Description, "NVIDIA GeForce 6800");
  CopyText(id->DeviceName, "\\\\.\\DISPLAY1");
  id->DriverVersion = 0x0009000E000A0000;  // product 9, version 14, subversion 10, build 0
  id->VendorId = 0x10DE;
  id->DeviceId = 0x0041;
  id->DeviceIdentifier = {0xA7F2B3D4, 0x6E41, 0x4602, {0x94, 0x1C, 0x83, 0x61, 0xCC, 0x76, 0x07, 0x81}};
  id->WHQLLevel = 1;
}

bool ListedFormat(D3DFORMAT format) { return format == D3DFMT_A8R8G8B8 || format == D3DFMT_X8R8G8B8; }

// A counted object without adapter state of its own: the adapter index is ignored in its queries,
// and answers come from Modes, GetFmt, FillCaps and Probe. It starts with one reference, which
// belongs to the caller of Create.
class Direct3D9 final : public Stub_IDirect3D9 {
 public:
  // Any interface id is answered with this same object and one more reference.
  HRESULT QueryInterface(REFIID, void** ppvObject) override {
    if (!ppvObject) return D3DERR_INVALIDCALL;
    AddRef();
    *ppvObject = static_cast<IDirect3D9*>(this);
    return S_OK;
  }
  ULONG AddRef() override { return static_cast<ULONG>(refs.fetch_add(1) + 1); }
  ULONG Release() override {
    // fetch_sub returns the count before the subtraction, so the last reference gives 1 - 1 = 0.
    // The local is needed because refs is gone after the delete.
    const i32 left = refs.fetch_sub(1) - 1;
    if (left == 0) delete this;
    return static_cast<ULONG>(left);
  }

  HRESULT GetAdapterIdentifier(UINT, DWORD, D3DADAPTER_IDENTIFIER9* pIdentifier) override {
    if (!pIdentifier) return D3DERR_INVALIDCALL;
    FillIdentifier(pIdentifier);
    return D3D_OK;
  }
  UINT GetAdapterModeCount(UINT, D3DFORMAT Format) override {
    return ListedFormat(Format) ? static_cast<UINT>(Modes().size()) : 0;
  }
  HRESULT EnumAdapterModes(UINT, D3DFORMAT Format, UINT Mode, D3DDISPLAYMODE* pMode) override {
    if (!pMode || !ListedFormat(Format)) return D3DERR_INVALIDCALL;
    // One copy serves both the range check and the reads below. The type is written with its
    // namespace because the parameter Mode hides it.
    const std::vector<d3d9metal::Mode> modes = Modes();
    if (Mode >= modes.size()) return D3DERR_INVALIDCALL;
    *pMode = {modes[Mode].width, modes[Mode].height, modes[Mode].refresh, Format};
    return D3D_OK;
  }
  HRESULT GetAdapterDisplayMode(UINT, D3DDISPLAYMODE* pMode) override {
    if (!pMode) return D3DERR_INVALIDCALL;
    // The current mode stands first in the list, and the list has a fallback, so front() has an
    // element to return.
    const d3d9metal::Mode first = Modes().front();
    *pMode = {first.width, first.height, first.refresh, D3DFMT_X8R8G8B8};
    return D3D_OK;
  }
  // Only the format being checked counts; usage, resource type and adapter format do not change
  // the answer.
  HRESULT CheckDeviceFormat(UINT, D3DDEVTYPE, D3DFORMAT, DWORD, D3DRESOURCETYPE, D3DFORMAT CheckFormat) override {
    return GetFmt(CheckFormat) ? D3D_OK : D3DERR_NOTAVAILABLE;
  }
  HRESULT CheckDeviceMultiSampleType(UINT, D3DDEVTYPE, D3DFORMAT, BOOL, D3DMULTISAMPLE_TYPE MultiSampleType,
                                     DWORD* pQualityLevels) override {
    plat::gpu::Device* probe = Probe();
    // Without a GPU the test is false for each count, so D3DMULTISAMPLE_NONE still gets 1 level
    // and the other types get 0.
    const DWORD levels = QualityLevels(
        MultiSampleType, [probe](u32 samples) { return probe && probe->supportsTextureSampleCount(samples); });
    // Written on failure too, where the caller receives 0.
    if (pQualityLevels) *pQualityLevels = levels;
    return levels >= 1 ? D3D_OK : D3DERR_NOTAVAILABLE;
  }
  HRESULT GetDeviceCaps(UINT, D3DDEVTYPE, D3DCAPS9* pCaps) override {
    if (!pCaps) return D3DERR_INVALIDCALL;
    FillCaps(pCaps);
    return D3D_OK;
  }
  HRESULT CreateDevice(UINT Adapter, D3DDEVTYPE DeviceType, HWND hFocusWindow, DWORD BehaviorFlags,
                       D3DPRESENT_PARAMETERS* pPresentationParameters,
                       IDirect3DDevice9** ppReturnedDeviceInterface) override {
    return DeviceCreate(this, Adapter, DeviceType, hFocusWindow, BehaviorFlags, pPresentationParameters,
                        ppReturnedDeviceInterface);
  }

  std::atomic<i32> refs{1};

 private:
  // Private, so that code outside the class cannot delete the object and has to go through
  // Release.
  ~Direct3D9() = default;
};

}  // namespace

IDirect3D9* Create() { return new Direct3D9(); }

DWORD QualityLevels(D3DMULTISAMPLE_TYPE type, const std::function<bool(u32 samples)>& supported) {
  if (type == D3DMULTISAMPLE_NONE) return 1;
  if (type == D3DMULTISAMPLE_NONMASKABLE) {
    DWORD levels = 0;
    // Stops at the first unsupported count: with 2 and 4 supported but not 8 the result is 2, and
    // without 2 it is 0 even if 4 would work.
    for (u32 samples = 2; samples <= 8 && supported(samples); samples *= 2) levels++;
    return levels;
  }
  // From 2 to 16 the type's number is the sample count itself, so type 4 asks for 4 samples.
  return type >= 2 && type <= 16 && supported(type) ? 1 : 0;
}

// The values are matched to StatsCopy by position, so exchanging two counters here would compile
// and mislabel both. They are loaded one at a time, and a draw on another thread may fall between
// two loads.
StatsCopy GetStats() {
  return {gStats.clears.load(),          gStats.archivePipelines.load(), gStats.draws.load(),
          gStats.pipelinesCreated.load(), gStats.shaderCompiles.load(),   gStats.shaderCacheHits.load(),
          gStats.passes.load(),          gStats.unsupportedDraws.load(), gStats.readbackWaits.load(),
          gStats.pipelineSeconds.load(), gStats.gpuSeconds.load(),       gStats.gpuFrames.load()};
}

// Clears the counters one by one, not as a unit; an increment made meanwhile may survive or be
// lost. The two totals in seconds are not u64 and are stored apart from the loop.
void ResetFrameStats() {
  for (std::atomic<u64>* counter : {&gStats.clears, &gStats.archivePipelines, &gStats.draws, &gStats.pipelinesCreated,
                                    &gStats.shaderCompiles, &gStats.shaderCacheHits, &gStats.passes,
                                    &gStats.unsupportedDraws, &gStats.readbackWaits, &gStats.gpuFrames})
    counter->store(0);
  gStats.pipelineSeconds.store(0);
  gStats.gpuSeconds.store(0);
}

}  // namespace d3d9metal
