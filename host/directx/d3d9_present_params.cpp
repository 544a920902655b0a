/*
 * Translates presentation parameters between the game's 32-bit record and the renderer's, and
 * passes changes of the game's vsync choice to the settings. pp_to_host feeds each interval to
 * follow_game_vsync, which keeps the last choice in one atomic shared with the two functions at
 * the end.
 */
#include "host/directx/d3d9_present_params.h"

#include <atomic>
#include <cstdlib>

#include "host/ui/cocoa_settings.h"

namespace qelt::host {

namespace {

constexpr u32 kIntervalImmediate = 0x80000000;

std::atomic<int> g_last_game_vsync{-1};

void follow_game_vsync(u32 interval) {
  // Every interval but immediate counts as vsync on, so 0, 1 and 2 all give 1.
  const int vsync = interval != kIntervalImmediate ? 1 : 0;
  // The choice is stored even when QELT_VSYNC blocks the setting. Starting from -1, an immediate
  // interval stores 0 and sets nothing; a following interval of 1 finds last 0 and sets Vsync to
  // 1.
  const int last = g_last_game_vsync.exchange(vsync);
  if (std::getenv("QELT_VSYNC") == nullptr && last >= 0 && last != vsync) ui::gfx_set("Vsync", vsync);
}

}  // namespace

d3d9metal::D3DPRESENT_PARAMETERS pp_to_host(const GuestPP& game, u32 focus) {
  d3d9metal::D3DPRESENT_PARAMETERS pp{};
  pp.BackBufferWidth = game.BackBufferWidth;
  pp.BackBufferHeight = game.BackBufferHeight;
  pp.BackBufferFormat = d3d9metal::D3DFORMAT(game.BackBufferFormat);
  pp.BackBufferCount = game.BackBufferCount;
  pp.MultiSampleType = d3d9metal::D3DMULTISAMPLE_TYPE(game.MultiSampleType);
  pp.MultiSampleQuality = game.MultiSampleQuality;
  pp.SwapEffect = d3d9metal::D3DSWAPEFFECT(game.SwapEffect);
  const u32 window = game.hDeviceWindow != 0 ? game.hDeviceWindow : focus;
  pp.hDeviceWindow = reinterpret_cast<void*>(uintptr_t{window});
  pp.Windowed = 1;
  pp.EnableAutoDepthStencil = d3d9metal::BOOL(game.EnableAutoDepthStencil);
  pp.AutoDepthStencilFormat = d3d9metal::D3DFORMAT(game.AutoDepthStencilFormat);
  pp.Flags = game.Flags;
  // Direct3D 9 requires a refresh rate of 0 for a windowed swap chain.
  pp.FullScreen_RefreshRateInHz = 0;
  pp.PresentationInterval = game.PresentationInterval;
  follow_game_vsync(game.PresentationInterval);
  return pp;
}

// The three fields left out keep what the game wrote, so a window handle of 0 is not replaced by
// the focus window.
void pp_to_guest(const d3d9metal::D3DPRESENT_PARAMETERS& host, GuestPP& game) {
  game.BackBufferWidth = host.BackBufferWidth;
  game.BackBufferHeight = host.BackBufferHeight;
  game.BackBufferFormat = host.BackBufferFormat;
  game.BackBufferCount = host.BackBufferCount;
  game.MultiSampleType = host.MultiSampleType;
  game.MultiSampleQuality = host.MultiSampleQuality;
  game.SwapEffect = host.SwapEffect;
  game.EnableAutoDepthStencil = u32(host.EnableAutoDepthStencil);
  game.AutoDepthStencilFormat = host.AutoDepthStencilFormat;
  game.Flags = host.Flags;
  game.PresentationInterval = host.PresentationInterval;
}

int last_game_vsync() { return g_last_game_vsync.load(); }
void forget_game_vsync() { g_last_game_vsync.store(-1); }

}  // namespace qelt::host
