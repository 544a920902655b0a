/*
 * Translates the view's input events into Windows messages posted to its guest window.
 * handle_input picks the handler: keys go through a table from platform codes to virtual keys,
 * mouse positions through a mapping from view points to guest pixels. The handlers share the
 * pressed-key table key_state, which they update before posting the matching message. Modifier
 * changes and Fn partner releases are worked out by comparing with that table, so a handler that
 * skipped it would cause missing or repeated key messages.
 */
#include "host/ui/cocoa_input.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include "host/core.h"
#include "host/ui/cocoa.h"
#include "host/ui/key_state.h"
#include "host/ui/user32.h"
#include "plat/mouse.h"

namespace qelt::host::ui {

namespace {

namespace in = plat::ui_input;

constexpr u32 kWmActivate = 0x0006, kWmKillFocus = 0x0008, kWmKeyDown = 0x0100, kWmKeyUp = 0x0101,
              kWmChar = 0x0102, kWmMouseMove = 0x0200, kWmLButtonDown = 0x0201, kWmLButtonUp = 0x0202,
              kWmRButtonDown = 0x0204, kWmRButtonUp = 0x0205, kWmMouseWheel = 0x020A;
constexpr u32 kMkLButton = 0x0001, kMkRButton = 0x0002, kMkMButton = 0x0010;
// In a key message's lParam, bit 30 says the key was already down and bit 31 that it is going up;
// the low 1 is the repeat count.
constexpr u32 kRepeatBit = 0x40000000, kKeyUpBits = 0xC0000001;
// A delta of 10 makes 120, one notch of a Windows wheel.
constexpr u32 kWheelFactor = 12;

struct KeyPair {
  u8 code, vk;
};

// Several codes may share a virtual key, as 0x24 and 0x4C do for Enter, but a code listed twice
// would keep only its last entry. Codes must stay below 128, the size of the table built from this
// list.
constexpr KeyPair kKeyPairs[] = {
    // Letters.
    {0x00, 'A'}, {0x01, 'S'}, {0x02, 'D'}, {0x03, 'F'}, {0x04, 'H'}, {0x05, 'G'}, {0x06, 'Z'}, {0x07, 'X'},
    {0x08, 'C'}, {0x09, 'V'}, {0x0B, 'B'}, {0x0C, 'Q'}, {0x0D, 'W'}, {0x0E, 'E'}, {0x0F, 'R'}, {0x10, 'Y'},
    {0x11, 'T'}, {0x1F, 'O'}, {0x20, 'U'}, {0x22, 'I'}, {0x23, 'P'}, {0x25, 'L'}, {0x26, 'J'}, {0x28, 'K'},
    {0x2D, 'N'}, {0x2E, 'M'},
    // The digit row.
    {0x12, '1'}, {0x13, '2'}, {0x14, '3'}, {0x15, '4'}, {0x16, '6'}, {0x17, '5'}, {0x19, '9'}, {0x1A, '7'},
    {0x1C, '8'}, {0x1D, '0'},
    // Punctuation.
    {0x18, 0xBB}, {0x1B, 0xBD}, {0x1E, 0xDD}, {0x21, 0xDB}, {0x27, 0xDE}, {0x29, 0xBA}, {0x2A, 0xDC},
    {0x2B, 0xBC}, {0x2C, 0xBF}, {0x2F, 0xBE}, {0x32, 0xC0},
    // Editing.
    {0x24, 0x0D}, {0x30, 0x09}, {0x31, 0x20}, {0x33, 0x08}, {0x35, 0x1B}, {0x4C, 0x0D},
    // The keypad.
    {0x41, 0x6E}, {0x43, 0x6A}, {0x45, 0x6B}, {0x4B, 0x6F}, {0x4E, 0x6D}, {0x52, 0x60}, {0x53, 0x61},
    {0x54, 0x62}, {0x55, 0x63}, {0x56, 0x64}, {0x57, 0x65}, {0x58, 0x66}, {0x59, 0x67}, {0x5B, 0x68},
    {0x5C, 0x69},
    // Function keys.
    {0x7A, 0x70}, {0x78, 0x71}, {0x63, 0x72}, {0x76, 0x73}, {0x60, 0x74}, {0x61, 0x75}, {0x62, 0x76},
    {0x64, 0x77}, {0x65, 0x78}, {0x6D, 0x79}, {0x67, 0x7A}, {0x6F, 0x7B}, {0x69, 0x7C}, {0x6B, 0x7D},
    {0x66, 0x7A},
    // Navigation.
    {0x73, 0x24}, {0x72, 0x24}, {0x74, 0x21}, {0x79, 0x22}, {0x77, 0x23}, {0x75, 0x2E}, {0x71, 0x2D},
    {0x7B, 0x25}, {0x7C, 0x27}, {0x7D, 0x28}, {0x7E, 0x26},
};

// Built at compile time. Codes that are not listed stay 0, which the handlers take as no key.
constexpr std::array<u8, 128> kVkOfCode = [] {
  std::array<u8, 128> table{};
  for (const KeyPair& p : kKeyPairs) table[p.code] = p.vk;
  return table;
}();

// The keys the Fn key of compact keyboards turns into one another: a key pressed as one of a pair and released
// as the other still goes up.
struct FnPartner {
  u8 key, partner;
};
// Each pair is listed in both directions, because key_up searches by the released key only.
constexpr FnPartner kFnPartners[] = {
    {0x73, 0x7B}, {0x74, 0x7E}, {0x77, 0x7C}, {0x79, 0x7D}, {0x7B, 0x73}, {0x7C, 0x77}, {0x7D, 0x79}, {0x7E, 0x74},
};

struct ModifierRow {
  u32 flag;
  u8 vk;
};
constexpr ModifierRow kModifiers[] = {
    {in::kFlagShift, 0x10}, {in::kFlagControl, 0x11}, {in::kFlagOption, 0x12}, {in::kFlagCommand, 0x5B}};

void set_key(int vk, bool down) { key_state[vk].store(down ? 1 : 0, std::memory_order_relaxed); }
bool key_is_down(int vk) { return key_state[vk].load(std::memory_order_relaxed) != 0; }

// Drops control characters other than backspace, tab, Enter and Escape, so the 0x01 of a Ctrl+A
// types nothing, and every unit from 0xF700 up.
bool types_char(u32 c) { return (c >= 0x20 && c < 0xF700) || c == 0x08 || c == 0x09 || c == 0x0D || c == 0x1B; }

// v truncated towards zero; 0 for NaN, the nearest bound outside the range of i64.
i64 trunc_i64(double v) {
  if (!(v == v)) return 0;
  // Just under 2^63, because converting a double outside the range of i64 is undefined.
  constexpr double kLimit = 9.2e18;
  if (v >= kLimit) return i64(kLimit);
  if (v <= -kLimit) return -i64(kLimit);
  return i64(v);
}

// The low 16 bits, as one half of an lParam: -1 becomes 0xFFFF and 65536 becomes 0.
u32 field16(double v) { return u32(trunc_i64(v)) & 0xFFFF; }

// v within [0, hi] (hi first, so a negative hi gives 0).
double limit(double v, double hi) { return std::max(std::min(v, hi), 0.0); }

}  // namespace

int vk_from_keycode(u16 code) { return code < kVkOfCode.size() ? kVkOfCode[code] : 0; }

// Posts the key and then its character, each on its own condition: a code without a virtual key
// can still type. Bits 16 and up of lParam carry the platform code, so W (0x0D) sends 0x000D0001,
// or 0x400D0001 when repeating.
void key_down(u32 hwnd, u16 code, bool repeat, const std::u16string& characters, u32 flags) {
  if (const int vk = vk_from_keycode(code)) {
    set_key(vk, true);
    post_to_window(hwnd, kWmKeyDown, u32(vk), 1 | u32(code) << 16 | (repeat ? kRepeatBit : 0));
  }
  // Nothing is typed while Command is held, and only the first UTF-16 unit of the text is ever
  // sent.
  if (characters.empty() || (flags & in::kFlagCommand)) return;
  const u32 c = characters[0];
  if (types_char(c)) post_to_window(hwnd, kWmChar, c, 1);
}

void key_up(u32 hwnd, u16 code) {
  if (const int vk = vk_from_keycode(code)) {
    set_key(vk, false);
    post_to_window(hwnd, kWmKeyUp, u32(vk), u32(code) << 16 | kKeyUpBits);
  }
  for (const FnPartner& p : kFnPartners) {
    if (p.key != code) continue;
    const int pv = vk_from_keycode(p.partner);
    // Only a partner still marked as down is released. If Left (0x7B) went down and Home (0x73)
    // comes up, Home's key-up is posted first and Left's follows.
    if (pv != 0 && key_is_down(pv)) {
      set_key(pv, false);
      post_to_window(hwnd, kWmKeyUp, u32(pv), u32(p.partner) << 16 | kKeyUpBits);
    }
  }
}

void flags_changed(u32 hwnd, u32 flags) {
  for (const ModifierRow& m : kModifiers) {
    const bool down = (flags & m.flag) != 0;
    // Flags hold the state of all modifiers at once, so only those that differ from the table send
    // a message. After resign_key has cleared the table, a modifier still held goes down again at
    // the next change.
    if (key_is_down(m.vk) == down) continue;
    set_key(m.vk, down);
    post_to_window(hwnd, down ? kWmKeyDown : kWmKeyUp, m.vk, 1);
  }
}

// No key-up messages are sent for the keys cleared here; the guest is told through the
// deactivation and the loss of focus.
void resign_key(u32 hwnd) {
  for (std::atomic<u8>& key : key_state) key.store(0, std::memory_order_relaxed);
  post_to_window(hwnd, kWmActivate, 0, 0);
  post_to_window(hwnd, kWmKillFocus, 0, 0);
}

// Returns y in the high half and x in the low half. With a fixed guest size the picture is scaled
// evenly and centred: a 1280 x 800 view of a 640 x 360 guest at scale 1 has k = 2 and bars of 40
// pixels above and below, so the point (100, 140) becomes (50, 50).
u32 mouse_lparam(double x, double y, const ViewGeometry& view) {
  const double px = std::max(x, 0.0) * view.scale, py = std::max(y, 0.0) * view.scale;
  if (view.fixW == 0) return field16(py) << 16 | field16(px);
  const double w = view.width * view.scale, h = view.height * view.scale;
  const double k = std::min(w / view.fixW, h / view.fixH);
  // An empty view shows no pixel.
  if (!(k > 0) || !std::isfinite(k)) return 0;
  const double off_x = std::floor((w - view.fixW * k) / 2), off_y = std::floor((h - view.fixH * k) / 2);
  // Points on the bars snap to the nearest edge pixel, so the guest never sees a position outside
  // 0 to size - 1.
  const double gx = limit((px - off_x) / k, view.fixW - 1.0), gy = limit((py - off_y) / k, view.fixH - 1.0);
  return field16(gy) << 16 | field16(gx);
}

// Bits 0, 1 and 2 are left, right and middle: 5 gives 0x11.
u32 mk(u32 buttons) {
  return (buttons & 1 ? kMkLButton : 0) | (buttons & 2 ? kMkRButton : 0) | (buttons & 4 ? kMkMButton : 0);
}

void mouse_moved(u32 hwnd, u32 lparam, u32 buttons) { post_to_window(hwnd, kWmMouseMove, mk(buttons), lparam); }

// The flags name just the button that went down, and none on release, whatever else is held. Other
// kinds of event post nothing.
void mouse_button(u32 hwnd, in::InputEvent::Kind kind, u32 lparam) {
  switch (kind) {
    case in::InputEvent::LeftDown:
      post_to_window(hwnd, kWmLButtonDown, kMkLButton, lparam);
      break;
    case in::InputEvent::LeftUp:
      post_to_window(hwnd, kWmLButtonUp, 0, lparam);
      break;
    case in::InputEvent::RightDown:
      post_to_window(hwnd, kWmRButtonDown, kMkRButton, lparam);
      break;
    case in::InputEvent::RightUp:
      post_to_window(hwnd, kWmRButtonUp, 0, lparam);
      break;
    default:
      break;
  }
}

// The amount goes in the high half of wParam: a delta of 1 sends 0x000C0000 and -1 sends
// 0xFFF40000. Fractions are dropped and not carried over, so 0.05 posts an amount of 0.
void scroll_wheel(u32 hwnd, double delta, u32 lparam) {
  const double scaled = std::trunc(delta * kWheelFactor);
  constexpr double kMin = std::numeric_limits<i32>::min(), kMax = std::numeric_limits<i32>::max();
  // NaN fails the self-comparison and counts as 0; clamping first keeps the conversion to i32
  // defined.
  const i32 amount = scaled == scaled ? i32(std::clamp(scaled, kMin, kMax)) : 0;
  post_to_window(hwnd, kWmMouseWheel, u32(amount) << 16, lparam);
}

// The geometry is rebuilt for each event, so a resized view or a changed guest size applies at
// once. Kinds without a case of their own go to mouse_button, which ignores those it does not
// know.
void handle_input(const in::InputEvent& e, const ViewState& view, double width, double height) {
  const u32 hwnd = view.hwnd;
  const ViewGeometry geometry{width, height, view.fixW, view.fixH, display_scale()};
  switch (e.kind) {
    case in::InputEvent::KeyDown:
      key_down(hwnd, e.key_code, e.repeat, utf8_to_u16(e.characters), e.flags);
      break;
    case in::InputEvent::KeyUp:
      key_up(hwnd, e.key_code);
      break;
    case in::InputEvent::FlagsChanged:
      flags_changed(hwnd, e.flags);
      break;
    case in::InputEvent::MouseMoved:
      mouse_moved(hwnd, mouse_lparam(e.x, e.y, geometry), plat::mouse::buttons());
      break;
    case in::InputEvent::Wheel:
      scroll_wheel(hwnd, e.delta, mouse_lparam(e.x, e.y, geometry));
      break;
    default:
      mouse_button(hwnd, e.kind, mouse_lparam(e.x, e.y, geometry));
      break;
  }
}

}  // namespace qelt::host::ui
