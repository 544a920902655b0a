/*
 * Translates SDL keyboard, text, mouse and wheel events into InputEvent values; what has no
 * counterpart yields nullopt. input_event picks the case by event type and hands keys and buttons
 * to helpers, which rely on constant tables for key codes and modifier flags. Typing arrives in
 * two parts: the key event carries the code, and a separate text event the characters, except for
 * a few control keys. No state is kept here, though text events read SDL's current modifier state.
 */
#include "plat/ui_input.h"

#include <SDL2/SDL.h>

namespace plat::ui_input {

namespace {

// Pairs a physical key position with its code, so the layout plays no part: the key labelled A on
// an AZERTY keyboard is SDL_SCANCODE_Q and gives 0x0C.
struct KeyRow {
  SDL_Scancode scancode;
  std::uint16_t code;
};

// Every key that has a Windows virtual key; Insert takes the code the keyboards without it leave free.
constexpr KeyRow kKeys[] = {
    {SDL_SCANCODE_A, 0x00}, {SDL_SCANCODE_S, 0x01}, {SDL_SCANCODE_D, 0x02}, {SDL_SCANCODE_F, 0x03},
    {SDL_SCANCODE_H, 0x04}, {SDL_SCANCODE_G, 0x05}, {SDL_SCANCODE_Z, 0x06}, {SDL_SCANCODE_X, 0x07},
    {SDL_SCANCODE_C, 0x08}, {SDL_SCANCODE_V, 0x09}, {SDL_SCANCODE_B, 0x0B}, {SDL_SCANCODE_Q, 0x0C},
    {SDL_SCANCODE_W, 0x0D}, {SDL_SCANCODE_E, 0x0E}, {SDL_SCANCODE_R, 0x0F}, {SDL_SCANCODE_Y, 0x10},
    {SDL_SCANCODE_T, 0x11}, {SDL_SCANCODE_O, 0x1F}, {SDL_SCANCODE_U, 0x20}, {SDL_SCANCODE_I, 0x22},
    {SDL_SCANCODE_P, 0x23}, {SDL_SCANCODE_L, 0x25}, {SDL_SCANCODE_J, 0x26}, {SDL_SCANCODE_K, 0x28},
    {SDL_SCANCODE_N, 0x2D}, {SDL_SCANCODE_M, 0x2E},
    // The digit row.
    {SDL_SCANCODE_1, 0x12}, {SDL_SCANCODE_2, 0x13}, {SDL_SCANCODE_3, 0x14}, {SDL_SCANCODE_4, 0x15},
    {SDL_SCANCODE_6, 0x16}, {SDL_SCANCODE_5, 0x17}, {SDL_SCANCODE_9, 0x19}, {SDL_SCANCODE_7, 0x1A},
    {SDL_SCANCODE_8, 0x1C}, {SDL_SCANCODE_0, 0x1D},
    // Punctuation.
    {SDL_SCANCODE_EQUALS, 0x18}, {SDL_SCANCODE_MINUS, 0x1B}, {SDL_SCANCODE_RIGHTBRACKET, 0x1E},
    {SDL_SCANCODE_LEFTBRACKET, 0x21}, {SDL_SCANCODE_APOSTROPHE, 0x27}, {SDL_SCANCODE_SEMICOLON, 0x29},
    {SDL_SCANCODE_BACKSLASH, 0x2A}, {SDL_SCANCODE_COMMA, 0x2B}, {SDL_SCANCODE_SLASH, 0x2C},
    {SDL_SCANCODE_PERIOD, 0x2F}, {SDL_SCANCODE_GRAVE, 0x32},
    // Editing.
    {SDL_SCANCODE_RETURN, 0x24}, {SDL_SCANCODE_TAB, 0x30}, {SDL_SCANCODE_SPACE, 0x31},
    {SDL_SCANCODE_BACKSPACE, 0x33}, {SDL_SCANCODE_ESCAPE, 0x35}, {SDL_SCANCODE_KP_ENTER, 0x4C},
    // The keypad.
    {SDL_SCANCODE_KP_PERIOD, 0x41}, {SDL_SCANCODE_KP_MULTIPLY, 0x43}, {SDL_SCANCODE_KP_PLUS, 0x45},
    {SDL_SCANCODE_KP_DIVIDE, 0x4B}, {SDL_SCANCODE_KP_MINUS, 0x4E}, {SDL_SCANCODE_KP_0, 0x52},
    {SDL_SCANCODE_KP_1, 0x53}, {SDL_SCANCODE_KP_2, 0x54}, {SDL_SCANCODE_KP_3, 0x55}, {SDL_SCANCODE_KP_4, 0x56},
    {SDL_SCANCODE_KP_5, 0x57}, {SDL_SCANCODE_KP_6, 0x58}, {SDL_SCANCODE_KP_7, 0x59}, {SDL_SCANCODE_KP_8, 0x5B},
    {SDL_SCANCODE_KP_9, 0x5C},
    // Function keys.
    {SDL_SCANCODE_F1, 0x7A}, {SDL_SCANCODE_F2, 0x78}, {SDL_SCANCODE_F3, 0x63}, {SDL_SCANCODE_F4, 0x76},
    {SDL_SCANCODE_F5, 0x60}, {SDL_SCANCODE_F6, 0x61}, {SDL_SCANCODE_F7, 0x62}, {SDL_SCANCODE_F8, 0x64},
    {SDL_SCANCODE_F9, 0x65}, {SDL_SCANCODE_F10, 0x6D}, {SDL_SCANCODE_F11, 0x67}, {SDL_SCANCODE_F12, 0x6F},
    {SDL_SCANCODE_F13, 0x69}, {SDL_SCANCODE_F14, 0x6B},
    // Navigation.
    {SDL_SCANCODE_HOME, 0x73}, {SDL_SCANCODE_PAGEUP, 0x74}, {SDL_SCANCODE_PAGEDOWN, 0x79},
    {SDL_SCANCODE_END, 0x77}, {SDL_SCANCODE_DELETE, 0x75}, {SDL_SCANCODE_INSERT, 0x71},
    {SDL_SCANCODE_LEFT, 0x7B}, {SDL_SCANCODE_RIGHT, 0x7C}, {SDL_SCANCODE_DOWN, 0x7D}, {SDL_SCANCODE_UP, 0x7E},
};

struct FlagRow {
  std::uint16_t mod;
  std::uint32_t flag;
};

constexpr FlagRow kFlags[] = {
    {KMOD_SHIFT, kFlagShift}, {KMOD_CTRL, kFlagControl}, {KMOD_ALT, kFlagOption}, {KMOD_GUI, kFlagCommand}};

// Relies on SDL numbering the eight left and right modifier keys without a gap; Caps Lock lies
// outside and, having no row in kKeys, yields no event.
bool is_modifier(SDL_Scancode s) { return s >= SDL_SCANCODE_LCTRL && s <= SDL_SCANCODE_RGUI; }

// The characters of the keys SDL sends no text for.
const char* control_characters(SDL_Scancode s) {
  switch (s) {
    case SDL_SCANCODE_BACKSPACE:
      return "\x08";
    case SDL_SCANCODE_TAB:
      return "\x09";
    case SDL_SCANCODE_RETURN:
    case SDL_SCANCODE_KP_ENTER:
      return "\x0D";
    case SDL_SCANCODE_ESCAPE:
      return "\x1B";
    default:
      return "";
  }
}

std::optional<InputEvent> key_event(const SDL_KeyboardEvent& k, bool down) {
  InputEvent e;
  e.window_id = k.windowID;
  e.flags = modifier_flags(k.keysym.mod);
  // Tested before the key code, since modifiers have no row in kKeys and would be dropped below.
  // Press and release both become FlagsChanged, told apart by flags alone.
  if (is_modifier(k.keysym.scancode)) {
    e.kind = InputEvent::FlagsChanged;
    return e;
  }
  e.kind = down ? InputEvent::KeyDown : InputEvent::KeyUp;
  e.key_code = key_code(k.keysym.scancode);
  if (e.key_code == kNoKeyCode) return std::nullopt;
  e.repeat = k.repeat != 0;
  // Printable keys leave this empty because their text follows as SDL_TEXTINPUT; filling it here
  // would deliver the character twice.
  if (down) e.characters = control_characters(k.keysym.scancode);
  return e;
}

// The middle and side buttons yield nullopt. Positions are relative to the window.
std::optional<InputEvent> button_event(const SDL_MouseButtonEvent& b, bool down) {
  InputEvent e;
  if (b.button == SDL_BUTTON_LEFT)
    e.kind = down ? InputEvent::LeftDown : InputEvent::LeftUp;
  else if (b.button == SDL_BUTTON_RIGHT)
    e.kind = down ? InputEvent::RightDown : InputEvent::RightUp;
  else
    return std::nullopt;
  e.window_id = b.windowID;
  e.x = b.x;
  e.y = b.y;
  return e;
}

}  // namespace

std::uint16_t key_code(int scancode) {
  for (const KeyRow& row : kKeys)
    if (row.scancode == scancode) return row.code;
  return kNoKeyCode;
}

// Collects the flag of each row whose mask meets mod: left Shift with right Ctrl gives kFlagShift
// | kFlagControl, while Num Lock adds nothing.
std::uint32_t modifier_flags(std::uint16_t mod) {
  std::uint32_t flags = 0;
  for (const FlagRow& row : kFlags)
    if (mod & row.mod) flags |= row.flag;
  return flags;
}

std::optional<InputEvent> input_event(const SDL_Event& e) {
  switch (e.type) {
    case SDL_KEYDOWN:
    case SDL_KEYUP:
      return key_event(e.key, e.type == SDL_KEYDOWN);
    case SDL_TEXTINPUT: {
      // kind is left at InputEvent's default here.
      InputEvent in;
      in.window_id = e.text.windowID;
      in.characters = e.text.text;
      // SDL's text event carries no modifiers, so the present state stands in for them.
      in.flags = modifier_flags(std::uint16_t(SDL_GetModState()));
      return in;
    }
    case SDL_MOUSEMOTION: {
      InputEvent in;
      in.kind = InputEvent::MouseMoved;
      in.window_id = e.motion.windowID;
      in.x = e.motion.x;
      in.y = e.motion.y;
      return in;
    }
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP:
      return button_event(e.button, e.type == SDL_MOUSEBUTTONDOWN);
    case SDL_MOUSEWHEEL: {
      InputEvent in;
      in.kind = InputEvent::Wheel;
      in.window_id = e.wheel.windowID;
      in.x = e.wheel.mouseX;
      in.y = e.wheel.mouseY;
      // SDL negates the amounts of a flipped wheel; the sign turns them back. A flipped preciseY
      // of -0.5 becomes +0.5 * kWheelNotchDelta, so part notches survive.
      const double sign = e.wheel.direction == SDL_MOUSEWHEEL_FLIPPED ? -1 : 1;
      in.delta = sign * e.wheel.preciseY * kWheelNotchDelta;
      return in;
    }
    default:
      return std::nullopt;
  }
}

}  // namespace plat::ui_input
