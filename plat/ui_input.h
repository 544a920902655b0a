// Keyboard and mouse events of SDL as the game window's view takes them: the key's platform code (its
// position on the ANSI keyboard, whatever the layout), the modifier flags, the text it types, and mouse
// positions in window units from the top left. UI thread.
#pragma once
#include <cstdint>
#include <optional>
#include <string>

union SDL_Event;

namespace plat::ui_input {

// The code of a key that has no position in the table: it gives no key message.
inline constexpr std::uint16_t kNoKeyCode = 0xFFFF;

// Modifier flags.
inline constexpr std::uint32_t kFlagShift = 0x20000;
inline constexpr std::uint32_t kFlagControl = 0x40000;
inline constexpr std::uint32_t kFlagOption = 0x80000;
inline constexpr std::uint32_t kFlagCommand = 0x100000;

// One notch of the wheel as a scrolling delta.
inline constexpr double kWheelNotchDelta = 10;

struct InputEvent {
  enum Kind { KeyDown, KeyUp, FlagsChanged, MouseMoved, LeftDown, LeftUp, RightDown, RightUp, Wheel };
  Kind kind = KeyDown;
  std::uint32_t window_id = 0;
  // Key events. Typed text arrives as a key-down without a key code.
  std::uint16_t key_code = kNoKeyCode;
  bool repeat = false;
  std::string characters;  // UTF-8
  std::uint32_t flags = 0;
  // Mouse events.
  double x = 0, y = 0;
  double delta = 0;  // Wheel: vertical, away from the user positive
};

// The platform code of an SDL scancode; kNoKeyCode for keys outside the table.
std::uint16_t key_code(int scancode);
// The modifier flags of SDL's modifier state.
std::uint32_t modifier_flags(std::uint16_t mod);
// The input event e carries; none for other events and for keys and buttons that give nothing (Caps Lock,
// the middle and side buttons).
std::optional<InputEvent> input_event(const SDL_Event& e);

}  // namespace plat::ui_input
