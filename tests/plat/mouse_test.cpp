// The mouse buttons in the bit order DirectInput and the window layer use.
#include "plat/mouse.h"

#include <SDL2/SDL.h>
#include <gtest/gtest.h>

namespace {

TEST(MouseButtons, SdlsMaskIsRemapped) {
  const struct {
    std::uint32_t sdl;
    std::uint32_t bits;
  } cases[] = {
      {0, 0},
      {SDL_BUTTON_LMASK, 0x01},
      {SDL_BUTTON_RMASK, 0x02},
      {SDL_BUTTON_MMASK, 0x04},
      {SDL_BUTTON_X1MASK, 0x08},
      {SDL_BUTTON_X2MASK, 0x10},
      {SDL_BUTTON_LMASK | SDL_BUTTON_RMASK, 0x03},
      {SDL_BUTTON_MMASK | SDL_BUTTON_X2MASK, 0x14},
      {SDL_BUTTON_LMASK | SDL_BUTTON_MMASK | SDL_BUTTON_RMASK | SDL_BUTTON_X1MASK | SDL_BUTTON_X2MASK, 0x1F},
      {SDL_BUTTON(6) | SDL_BUTTON(8), 0},  // beyond the five buttons SDL names
  };
  for (const auto& c : cases) EXPECT_EQ(plat::mouse::buttons_from_sdl(c.sdl), c.bits) << c.sdl;
}

}  // namespace
