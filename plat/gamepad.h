// Game controllers on SDL's game-controller API: the connected controllers that have a gamepad mapping, in
// SDL's device order, their controls and their rumble motors. Callable from any thread, serialised: the
// layer brings SDL's controller state up to date itself, so no caller waits on the UI thread's event loop.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace plat::gamepad {

// A controller for as long as it stays attached (SDL's instance id, never given to another controller).
using Id = std::int32_t;

// The buttons, as bits of State::buttons.
enum Button : std::uint32_t {
  kA = 1u << 0,
  kB = 1u << 1,
  kX = 1u << 2,
  kY = 1u << 3,
  kMenu = 1u << 4,     // SDL's START
  kOptions = 1u << 5,  // SDL's BACK
  kLeftStick = 1u << 6,
  kRightStick = 1u << 7,
  kLeftShoulder = 1u << 8,
  kRightShoulder = 1u << 9,
  kDpadUp = 1u << 10,
  kDpadDown = 1u << 11,
  kDpadLeft = 1u << 12,
  kDpadRight = 1u << 13,
};

struct State {
  std::uint32_t buttons = 0;  // Button bits of the pressed buttons
  // -1 to 1, up and right positive; SDL's lowest axis value gives slightly more than 1 in size.
  float left_x = 0, left_y = 0, right_x = 0, right_y = 0;
  float left_trigger = 0, right_trigger = 0;  // 0 to 1
};

// Starts SDL's game-controller system unless it runs, with events allowed while no window of the program
// has the focus. False with SDL's error text in *error (when given).
bool start(std::string* error = nullptr);

// Brings SDL's controller state up to date and gives the connected controllers with a gamepad mapping in
// SDL's device order, opening those that are new and closing those that went.
std::vector<Id> connected();
// The controls as the last call of connected left them; nothing when the controller is not open.
std::optional<State> read(Id pad);
// Whether the controller has rumble motors; false when it is not open.
bool has_rumble(Id pad);
// Runs the low- and high-frequency motors at these speeds for ms milliseconds (both speeds 0: stops them);
// false when the controller is not open or refuses.
bool rumble(Id pad, std::uint16_t low, std::uint16_t high, std::uint32_t ms);

}  // namespace plat::gamepad
