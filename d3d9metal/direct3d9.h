// The renderer's front door: the IDirect3D9 object of its one fixed adapter, and the module functions beside it
// (the capabilities record, the statistics). Only the display modes and the multisampling answers come from the
// machine; none of these functions takes gMutex.
#pragma once
#include <functional>
#include <vector>

#include "d3d9metal/d3d9.h"
#include "plat/display.h"
#include "recomp/types.h"

namespace d3d9metal {

// A new IDirect3D9 object with one reference.
IDirect3D9* Create();

// The adapter's capabilities, for IDirect3D9::GetDeviceCaps and the device's.
void FillCaps(D3DCAPS9* caps);

// A copy of the renderer's statistics counters, in their order.
struct StatsCopy {
  u64 clears, archivePipelines, draws, pipelinesCreated, shaderCompiles, shaderCacheHits, passes, unsupportedDraws,
      readbackWaits;
  double pipelineSeconds, gpuSeconds;
  u64 gpuFrames;
};
StatsCopy GetStats();
void ResetFrameStats();

// One display mode the adapter offers.
struct Mode {
  u32 width, height, refresh;  // refresh in Hz
  bool operator==(const Mode&) const = default;
};
// The mode list of a display: its modes (refresh 0 read as 60, exact repeats and sizes of 0 left out), the
// standard sizes that fit the larger of its largest and current mode, the current size first at the current
// refresh; 1280x720 and 1920x1080 at 60 Hz when nothing is left.
std::vector<Mode> BuildModes(const plat::DisplayInfo& display);
// The main display's list, built from plat::display_info() on the first call and kept for the process.
std::vector<Mode> Modes();

// Quality levels of a multisample type, given which sample counts textures support: NONE 1; NONMASKABLE one
// per supported count of 2, 4 and 8 from 2 up (quality q standing for 2 << q samples); 2 to 16 samples 1 when
// supported; anything else 0.
DWORD QualityLevels(D3DMULTISAMPLE_TYPE type, const std::function<bool(u32 samples)>& supported);

}  // namespace d3d9metal
