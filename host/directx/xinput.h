// xinput1_3.dll on the game controllers of plat/gamepad (up to four users, each the n-th connected
// controller with a gamepad mapping), and the two mouse sources DirectInput reads: the scroll wheel summed
// by an SDL event watch and the pressed buttons.
#pragma once
#include <array>
#include <atomic>
#include <mutex>
#include <optional>

#include "plat/gamepad.h"
#include "recomp/types.h"

namespace qelt::host {

// The XINPUT_GAMEPAD record as the guest lays it out.
struct XInputGamepad {
  u16 buttons;
  u8 left_trigger;
  u8 right_trigger;
  i16 thumb_lx;
  i16 thumb_ly;
  i16 thumb_rx;
  i16 thumb_ry;
};
static_assert(sizeof(XInputGamepad) == 12);

// A user's last read: its packet number moves whenever the gamepad changes.
struct XInputSlot {
  u32 packet;
  XInputGamepad last;
};

// A user's motors: the speeds last sent (0 for a motor that does not run) and the controller they run on.
struct XInputRumble {
  std::array<u16, 2> speed;  // left (low frequency), right (high frequency)
  std::optional<plat::gamepad::Id> pad;
};

constexpr u32 kXInputUsers = 4;
// How long a rumble runs unless the game renews it.
constexpr u32 kRumbleMs = 30000;

extern std::array<XInputSlot, kXInputUsers> g_slot;
extern std::array<XInputRumble, kXInputUsers> g_rumble;
extern std::mutex g_mu;  // guards g_slot and g_rumble
// The wheel movement not yet taken, in 120ths of a notch.
extern std::atomic<i32> g_wheel;

// Installs the wheel watch, starts the game controllers and registers the xinput1_3.dll exports.
void init_xinput();

// The controller of a user; nothing when fewer are connected.
std::optional<plat::gamepad::Id> pad(u32 user);
// Drives the user's motors on pad; the caller holds g_mu. a speed above 0 runs both motors for kRumbleMs (each call
// renews the time), both 0 stops them when one runs. A record of another controller first stops that one
// and forgets its motors.
void set_motor(u32 user, plat::gamepad::Id pad, u16 left, u16 right);

// A thumbstick value (-1 to 1) and a trigger value (0 to 1) as XInput reports them.
i16 thumb_axis(float v);
u8 trigger_byte(float v);

// The wheel movement since the last take, in 120ths of a notch; it leaves 0.
i32 mouse_wheel_take();
// The pressed mouse buttons: bit 0 left, bit 1 right, bit 2 middle, bits 3 and 4 the side buttons.
u32 mouse_buttons();

}  // namespace qelt::host
