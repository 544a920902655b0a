// SDL's keyboard and mouse events as the view's input events: modifiers as flag changes, the control
// characters SDL sends no text for, text as a key-down without a key, the buttons that give nothing and the
// wheel in scrolling deltas.
#include "plat/ui_input.h"

#include <SDL2/SDL.h>
#include <gtest/gtest.h>

#include <cstring>

namespace {

namespace in = plat::ui_input;

// Builds a keyboard event for window 7. Only the scancode names the key: keysym.sym stays 0, so
// the expected results cannot depend on the keyboard layout.
SDL_Event key(Uint32 type, SDL_Scancode scancode, Uint16 mod = 0, Uint8 repeat = 0) {
  SDL_Event e{};
  e.type = type;
  e.key.windowID = 7;
  e.key.keysym.scancode = scancode;
  e.key.keysym.mod = mod;
  e.key.repeat = repeat;
  return e;
}

TEST(UiInput, KeyEvents) {
  const struct {
    const char* name;
    SDL_Event event;
    in::InputEvent::Kind kind;
    std::uint16_t code;
    bool repeat;
    const char* characters;
    std::uint32_t flags;
  } cases[] = {
      {"A down", key(SDL_KEYDOWN, SDL_SCANCODE_A, KMOD_LSHIFT), in::InputEvent::KeyDown, 0x00, false, "",
       in::kFlagShift},
      {"A repeated", key(SDL_KEYDOWN, SDL_SCANCODE_A, 0, 1), in::InputEvent::KeyDown, 0x00, true, "", 0},
      {"A up", key(SDL_KEYUP, SDL_SCANCODE_A), in::InputEvent::KeyUp, 0x00, false, "", 0},
      {"Backspace", key(SDL_KEYDOWN, SDL_SCANCODE_BACKSPACE), in::InputEvent::KeyDown, 0x33, false, "\x08", 0},
      {"Tab repeated", key(SDL_KEYDOWN, SDL_SCANCODE_TAB, 0, 1), in::InputEvent::KeyDown, 0x30, true, "\x09", 0},
      {"Return", key(SDL_KEYDOWN, SDL_SCANCODE_RETURN), in::InputEvent::KeyDown, 0x24, false, "\x0D", 0},
      {"keypad Enter", key(SDL_KEYDOWN, SDL_SCANCODE_KP_ENTER), in::InputEvent::KeyDown, 0x4C, false, "\x0D", 0},
      {"Escape with Command", key(SDL_KEYDOWN, SDL_SCANCODE_ESCAPE, KMOD_RGUI), in::InputEvent::KeyDown, 0x35, false,
       "\x1B", in::kFlagCommand},
      {"Return up has no characters", key(SDL_KEYUP, SDL_SCANCODE_RETURN), in::InputEvent::KeyUp, 0x24, false, "",
       0},
      {"Insert", key(SDL_KEYDOWN, SDL_SCANCODE_INSERT), in::InputEvent::KeyDown, 0x71, false, "", 0},
      {"Shift down", key(SDL_KEYDOWN, SDL_SCANCODE_RSHIFT, KMOD_RSHIFT), in::InputEvent::FlagsChanged,
       in::kNoKeyCode, false, "", in::kFlagShift},
      {"Control up with Option still down", key(SDL_KEYUP, SDL_SCANCODE_LCTRL, KMOD_LALT),
       in::InputEvent::FlagsChanged, in::kNoKeyCode, false, "", in::kFlagOption},
      {"Super down", key(SDL_KEYDOWN, SDL_SCANCODE_LGUI, KMOD_LGUI | KMOD_CTRL), in::InputEvent::FlagsChanged,
       in::kNoKeyCode, false, "", in::kFlagCommand | in::kFlagControl},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto e = in::input_event(c.event);
    // An empty result ends the test here, because the checks below dereference it.
    ASSERT_TRUE(e);
    EXPECT_EQ(e->kind, c.kind);
    EXPECT_EQ(e->window_id, 7u);
    EXPECT_EQ(e->key_code, c.code);
    EXPECT_EQ(e->repeat, c.repeat);
    EXPECT_EQ(e->characters, c.characters);
    EXPECT_EQ(e->flags, c.flags);
  }
  // Caps Lock gives no event in either direction, not even a flag change, and neither does this
  // scancode.
  EXPECT_FALSE(in::input_event(key(SDL_KEYDOWN, SDL_SCANCODE_CAPSLOCK, KMOD_CAPS)));
  EXPECT_FALSE(in::input_event(key(SDL_KEYUP, SDL_SCANCODE_CAPSLOCK)));
  EXPECT_FALSE(in::input_event(key(SDL_KEYDOWN, SDL_SCANCODE_NONUSBACKSLASH)));
}

// SDL's text event has no modifier field, so the flags come from SDL's global modifier state at
// the time of translation. The same event therefore gives kFlagCommand under KMOD_LGUI and 0 after
// KMOD_NONE.
TEST(UiInput, TextIsAKeyDownWithoutAKey) {
  SDL_Event e{};
  e.type = SDL_TEXTINPUT;
  e.text.windowID = 3;
  // Two two-byte UTF-8 sequences around an ASCII letter: 2 + 1 + 2 = 5 bytes, which have to arrive
  // unchanged in a single event.
  std::strcpy(e.text.text, "\xC3\xA9t\xC3\xA9");
  SDL_SetModState(KMOD_LGUI);
  const auto with_super = in::input_event(e);
  // The modifier state belongs to the whole process, so clearing it also keeps Command from
  // leaking into later tests.
  SDL_SetModState(KMOD_NONE);
  const auto plain = in::input_event(e);
  ASSERT_TRUE(with_super && plain);
  EXPECT_EQ(plain->kind, in::InputEvent::KeyDown);
  EXPECT_EQ(plain->key_code, in::kNoKeyCode);
  EXPECT_EQ(plain->window_id, 3u);
  EXPECT_EQ(plain->characters, "\xC3\xA9t\xC3\xA9");
  EXPECT_EQ(plain->flags, 0u);
  EXPECT_EQ(with_super->flags, in::kFlagCommand) << "the modifiers held now";
}

TEST(UiInput, MouseEvents) {
  SDL_Event motion{};
  motion.type = SDL_MOUSEMOTION;
  motion.motion.windowID = 2;
  motion.motion.x = 30;
  motion.motion.y = 40;
  const auto moved = in::input_event(motion);
  ASSERT_TRUE(moved);
  EXPECT_EQ(moved->kind, in::InputEvent::MouseMoved);
  EXPECT_EQ(moved->window_id, 2u);
  EXPECT_EQ(moved->x, 30);
  EXPECT_EQ(moved->y, 40);

  // Left and right buttons give separate down and up kinds. In the rows where gives is false, kind
  // is only a filler and is not compared.
  const struct {
    Uint32 type;
    Uint8 button;
    bool gives;
    in::InputEvent::Kind kind;
  } buttons[] = {
      {SDL_MOUSEBUTTONDOWN, SDL_BUTTON_LEFT, true, in::InputEvent::LeftDown},
      {SDL_MOUSEBUTTONUP, SDL_BUTTON_LEFT, true, in::InputEvent::LeftUp},
      {SDL_MOUSEBUTTONDOWN, SDL_BUTTON_RIGHT, true, in::InputEvent::RightDown},
      {SDL_MOUSEBUTTONUP, SDL_BUTTON_RIGHT, true, in::InputEvent::RightUp},
      {SDL_MOUSEBUTTONDOWN, SDL_BUTTON_MIDDLE, false, {}},
      {SDL_MOUSEBUTTONUP, SDL_BUTTON_X1, false, {}},
      {SDL_MOUSEBUTTONDOWN, SDL_BUTTON_X2, false, {}},
  };
  for (const auto& b : buttons) {
    SDL_Event e{};
    e.type = b.type;
    e.button.button = b.button;
    e.button.windowID = 2;
    e.button.x = 5;
    e.button.y = 6;
    const auto got = in::input_event(e);
    // Presence is checked before the contents: a row that gives nothing passes here and is skipped
    // by the next line, so an empty result is not dereferenced.
    ASSERT_EQ(bool(got), b.gives) << int(b.button);
    if (!got) continue;
    EXPECT_EQ(got->kind, b.kind);
    EXPECT_EQ(got->x, 5);
    EXPECT_EQ(got->y, 6);
  }

  // The delta is preciseY times 10, negated for a flipped direction: 2.0 flipped gives 2.0 * 10 *
  // -1 = -20. The -0.5 row gives -5, so part of a wheel step must not be rounded away.
  const struct {
    float precise;
    Uint32 direction;
    double delta;
  } wheels[] = {{1.0f, SDL_MOUSEWHEEL_NORMAL, 10.0},
                {-0.5f, SDL_MOUSEWHEEL_NORMAL, -5.0},
                {2.0f, SDL_MOUSEWHEEL_FLIPPED, -20.0}};
  for (const auto& w : wheels) {
    SDL_Event e{};
    e.type = SDL_MOUSEWHEEL;
    e.wheel.windowID = 2;
    // The integer field wheel.y stays 0, so a translation that read it instead would give a delta
    // of 0 in each row.
    e.wheel.preciseY = w.precise;
    e.wheel.preciseX = 3.0f;  // horizontal scrolling is not looked at
    e.wheel.direction = w.direction;
    // The position is expected from the wheel event itself, not from an earlier motion event.
    e.wheel.mouseX = 7;
    e.wheel.mouseY = 8;
    const auto got = in::input_event(e);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->kind, in::InputEvent::Wheel);
    EXPECT_DOUBLE_EQ(got->delta, w.delta);
    EXPECT_EQ(got->x, 7);
    EXPECT_EQ(got->y, 8);
  }

  // An event type that is no key, text or mouse input gives an empty result.
  SDL_Event other{};
  other.type = SDL_WINDOWEVENT;
  EXPECT_FALSE(in::input_event(other));
}

}  // namespace
