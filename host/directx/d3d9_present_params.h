// The game's presentation parameters and their way to the renderer: always windowed, no full-screen refresh
// rate, the game's presentation interval as the vsync setting.
#pragma once
#include <cstddef>

#include "d3d9metal/d3d9_types.h"
#include "recomp/types.h"

namespace qelt::host {

// D3DPRESENT_PARAMETERS in guest memory: fourteen u32, the window handle a 32-bit guest handle.
struct GuestPP {
  u32 BackBufferWidth;
  u32 BackBufferHeight;
  u32 BackBufferFormat;
  u32 BackBufferCount;
  u32 MultiSampleType;
  u32 MultiSampleQuality;
  u32 SwapEffect;
  u32 hDeviceWindow;
  u32 Windowed;
  u32 EnableAutoDepthStencil;
  u32 AutoDepthStencilFormat;
  u32 Flags;
  u32 FullScreen_RefreshRateInHz;
  u32 PresentationInterval;
};
static_assert(sizeof(GuestPP) == d3d9metal::kGuestPresentParametersSize);

// The renderer's record of the game's: hDeviceWindow 0 becomes focus (CreateDevice gives its focus window, Reset
// 0), Windowed 1, refresh 0. Hands a change of the game's vsync choice to the settings (unless QELT_VSYNC is set);
// the first choice of the run is only remembered.
d3d9metal::D3DPRESENT_PARAMETERS pp_to_host(const GuestPP& game, u32 focus);
// Writes the renderer's record back into the game's, but for hDeviceWindow, Windowed and the refresh rate.
void pp_to_guest(const d3d9metal::D3DPRESENT_PARAMETERS& host, GuestPP& game);

// The last vsync choice seen from the game; -1 before the first CreateDevice or Reset.
int last_game_vsync();
// Forgets the choice, as at the start of a run (tests).
void forget_game_vsync();

}  // namespace qelt::host
