// Prints the adapter's modes as the main display of the SDL video driver named by SDL_VIDEODRIVER gives them,
// one "WIDTHxHEIGHT@REFRESH" line each, and the display mode as "display ...".
#include <SDL2/SDL.h>

#include <cstdio>

#include "d3d9metal/direct3d9.h"

using namespace d3d9metal;

int main() {
  if (SDL_Init(SDL_INIT_VIDEO) != 0) {
    std::fprintf(stderr, "cannot start the video system: %s\n", SDL_GetError());
    return 2;
  }
  plat::fill_display_info();
  IDirect3D9* d3d = Create();
  const UINT count = d3d->GetAdapterModeCount(0, D3DFMT_X8R8G8B8);
  for (UINT i = 0; i < count; i++) {
    D3DDISPLAYMODE m{};
    d3d->EnumAdapterModes(0, D3DFMT_X8R8G8B8, i, &m);
    std::printf("%ux%u@%u\n", m.Width, m.Height, m.RefreshRate);
  }
  D3DDISPLAYMODE display{};
  d3d->GetAdapterDisplayMode(0, &display);
  std::printf("display %ux%u@%u\n", display.Width, display.Height, display.RefreshRate);
  d3d->Release();
  SDL_Quit();
  return 0;
}
