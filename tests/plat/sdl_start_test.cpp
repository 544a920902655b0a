// The shared SDL start: concurrent starts, the signal hint before the first, a failing subsystem's error.
#include <gtest/gtest.h>

#include <SDL2/SDL.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "plat/sdl_start.h"

namespace {

TEST(SdlStart, StartsOnceFromManyThreadsLeavingSignalsAloneAndReportsFailures) {
  // No video driver has this name, so the video start further down fails even on a machine with a
  // display. It is set before the threads exist because setenv must not race with getenv.
  setenv("SDL_VIDEODRIVER", "no-such-driver", 1);
  std::atomic<int> started{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      if (plat::sdl_start(SDL_INIT_EVENTS | SDL_INIT_TIMER)) started++;
    });
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(started.load(), 4);
  // SDL_WasInit returns the running subset of the flags asked for, so equality demands both
  // subsystems.
  EXPECT_EQ(SDL_WasInit(SDL_INIT_EVENTS | SDL_INIT_TIMER), Uint32(SDL_INIT_EVENTS | SDL_INIT_TIMER));
  EXPECT_STREQ(SDL_GetHint(SDL_HINT_NO_SIGNAL_HANDLERS), "1");

  std::string error;
  EXPECT_FALSE(plat::sdl_start(SDL_INIT_VIDEO, &error));
  EXPECT_FALSE(error.empty());
  EXPECT_EQ(SDL_WasInit(SDL_INIT_VIDEO), 0u);
  EXPECT_TRUE(plat::sdl_start(SDL_INIT_EVENTS));  // already running
  SDL_Quit();
}

}  // namespace
