// What the rest of the host reads of the Direct3D 9 guest binding.
#pragma once
#include <atomic>
#include <utility>
#include <vector>

#include "d3d9metal/d3d9.h"
#include "recomp/types.h"

namespace qelt::host {

// Present calls made through the binding so far in the process; the Present handler advances it.
extern std::atomic<u64> g_frames;
u64 d3d9_frame_count();

// The display sizes (width, height) of adapter 0: its current mode first, then each X8R8G8B8 mode's size once.
// Built on the first call (once, also under concurrent first calls) and kept; every call returns a copy.
std::vector<std::pair<u32, u32>> d3d9_host_modes();

// The maker of the temporary IDirect3D9 that d3d9_host_modes asks (d3d9metal::Create by default); a test may
// put in its own before the first call.
using D3d9Maker = d3d9metal::IDirect3D9* (*)();
void set_d3d9_host_modes_maker(D3d9Maker maker);

}  // namespace qelt::host
