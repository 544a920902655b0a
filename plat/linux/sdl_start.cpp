/*
 * Starts the SDL subsystems not yet running, one caller at a time, setting the signal-handler hint
 * before the first start because SDL reads it then.
 */
#include "plat/sdl_start.h"

#include <SDL2/SDL.h>

#include <mutex>

namespace plat {

bool sdl_start(std::uint32_t flags, std::string* error) {
  static std::mutex mu;
  static bool hinted = false;
  std::lock_guard<std::mutex> lock(mu);
  if (!hinted) {
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    hinted = true;
  }
  const std::uint32_t missing = flags & ~SDL_WasInit(flags);
  if (missing == 0 || SDL_InitSubSystem(missing) == 0) return true;
  if (error) *error = SDL_GetError();
  return false;
}

}  // namespace plat
