// SDL's subsystems, started on demand by whichever part of the program needs one first.
#pragma once
#include <cstdint>
#include <string>

namespace plat {

// Starts the SDL subsystems of flags (SDL_INIT_*) that are not running yet, on the calling thread; starts
// are serialised across threads, and SDL is told before its first start to leave the process's signal
// handlers alone. False with SDL's error text in *error (when given) if a subsystem cannot start.
bool sdl_start(std::uint32_t flags, std::string* error = nullptr);

}  // namespace plat
