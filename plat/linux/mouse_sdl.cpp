/*
 * Maps SDL's mouse button mask to the program's own bits and forwards wheel movement to a
 * callback. buttons polls on demand, while watch_wheel starts SDL events and registers on_event
 * with the callback as its user pointer.
 */
#include "plat/mouse.h"

#include <SDL2/SDL.h>

#include "plat/sdl_start.h"

namespace plat::mouse {

namespace {

struct ButtonRow {
  std::uint32_t sdl;
  std::uint32_t bit;
};

// SDL puts middle before right, and this table swaps them: SDL mask 4 (right) becomes 2.
constexpr ButtonRow kButtons[] = {
    {SDL_BUTTON_LMASK, 1u << 0}, {SDL_BUTTON_RMASK, 1u << 1},  {SDL_BUTTON_MMASK, 1u << 2},
    {SDL_BUTTON_X1MASK, 1u << 3}, {SDL_BUTTON_X2MASK, 1u << 4},
};

int on_event(void* on_wheel, SDL_Event* e) {
  if (e->type == SDL_MOUSEWHEEL) reinterpret_cast<void (*)(float)>(on_wheel)(e->wheel.preciseY);
  return 0;
}

}  // namespace

std::uint32_t buttons_from_sdl(std::uint32_t mask) {
  std::uint32_t out = 0;
  for (const ButtonRow& row : kButtons)
    if (mask & row.sdl) out |= row.bit;
  return out;
}

std::uint32_t buttons() { return buttons_from_sdl(SDL_GetMouseState(nullptr, nullptr)); }

bool watch_wheel(void (*on_wheel)(float notches), std::string* error) {
  if (!sdl_start(SDL_INIT_EVENTS, error)) return false;
  SDL_AddEventWatch(on_event, reinterpret_cast<void*>(on_wheel));
  return true;
}

}  // namespace plat::mouse
