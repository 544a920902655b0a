// The mouse as SDL sees it, for readers on any thread: the pressed buttons and a watch on the wheel.
#pragma once
#include <cstdint>
#include <string>

namespace plat::mouse {

// SDL's button mask (SDL_BUTTON_LMASK ...) as bits: 0 left, 1 right, 2 middle, 3 and 4 the side buttons.
std::uint32_t buttons_from_sdl(std::uint32_t mask);
// The buttons SDL holds pressed now, in the bits of buttons_from_sdl; it reads SDL's own state and makes no
// window-system call.
std::uint32_t buttons();

// Calls on_wheel with the vertical amount of every wheel event in notches (fractions of one from smooth
// scrolling), up positive, on the thread that queues the event (the one that pumps SDL's events); starts
// SDL's event system when needed. False with SDL's error text in *error (when given).
bool watch_wheel(void (*on_wheel)(float notches), std::string* error = nullptr);

}  // namespace plat::mouse
