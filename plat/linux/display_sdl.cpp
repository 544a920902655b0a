#include "plat/display.h"

#include <SDL2/SDL.h>

#include <mutex>
#include <utility>

namespace plat {

namespace {

std::mutex g_mu;
DisplayInfo g_info;

DisplayMode from_sdl(const SDL_DisplayMode& m) { return {m.w, m.h, m.refresh_rate}; }

}  // namespace

DisplayInfo display_info() {
  std::lock_guard<std::mutex> lock(g_mu);
  return g_info;
}

void set_display_info(DisplayInfo info) {
  std::lock_guard<std::mutex> lock(g_mu);
  g_info = std::move(info);
}

// Modes of zero size are left out: drivers without real modes (offscreen) list one 0 x 0 placeholder.
void fill_display_info() {
  DisplayInfo info;
  const int count = SDL_GetNumDisplayModes(0);
  for (int i = 0; i < count; ++i) {
    SDL_DisplayMode m;
    if (SDL_GetDisplayMode(0, i, &m) == 0 && m.w > 0 && m.h > 0) info.modes.push_back(from_sdl(m));
  }
  SDL_DisplayMode desktop;
  if (SDL_GetDesktopDisplayMode(0, &desktop) == 0) info.current = from_sdl(desktop);
  set_display_info(std::move(info));
}

}  // namespace plat
