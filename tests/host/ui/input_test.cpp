// The keyboard and mouse handlers of the game window's view as functions of their inputs: the messages they
// post to a window record's queue, the pressed-key table, the key-code tables and the mouse mapping.
#include <SDL2/SDL.h>
#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "host/ui/cocoa_input.h"
#include "host/ui/key_state.h"
#include "host/ui/user32.h"
#include "tests/host/ui/input_messages.h"

namespace {

namespace host = qelt::host;
namespace ui = qelt::host::ui;
namespace in = plat::ui_input;

using namespace input_test;

// Reads the table that the handler of the same name, ui::key_down, writes; the namespace tells the
// two apart.
bool key_down(int vk) { return ui::key_state[vk].load() != 0; }

// Gives each test a window record on a made-up thread id, with no native window behind it. The
// handlers run directly on the test's thread, and what they post is read back from that thread's
// queue.
class InputHandlers : public testing::Test {
 protected:
  static constexpr u32 kTid = 4711;

  // The handle counter, window map and queues are shared by the process and guarded by g_umu.
  // Advancing the counter keeps this handle from being given out again, and clearing the queue
  // drops anything left under the same thread id.
  InputHandlers() {
    std::lock_guard lock(host::g_umu);
    hwnd_ = host::g_next_hwnd;
    host::g_next_hwnd += host::kHwndStep;
    auto w = std::make_unique<host::Win>();
    w->hwnd = hwnd_;
    w->tid = kTid;
    host::g_windows[hwnd_] = std::move(w);
    host::g_queues[kTid].clear();
  }
  ~InputHandlers() override {
    // The pressed-key table outlives the fixture, so held keys are lifted here or the next test
    // would start with them down.
    ui::resign_key(0);
    std::lock_guard lock(host::g_umu);
    host::g_windows.erase(hwnd_);
    host::g_queues.erase(kTid);
  }

  // Drains the queue as well as reading it, so the next case sees only its own messages. The lock
  // covers both steps, so nothing can be posted between the copy and the clear.
  std::vector<Posted> posted() {
    std::lock_guard lock(host::g_umu);
    std::vector<Posted> out;
    for (const host::Msg& m : host::g_queues[kTid]) {
      EXPECT_EQ(m.hwnd, hwnd_);
      out.push_back({m.message, m.wParam, m.lParam});
    }
    host::g_queues[kTid].clear();
    return out;
  }

  u32 hwnd_ = 0;
};

// Each row calls handlers with its window handle, then the whole queue is compared, so an extra
// message fails as surely as a missing one.
TEST_F(InputHandlers, TheEdgeCasesPostTheirMessages) {
  // The expected lParam of a key carries the platform code from bit 16, bit 30 for a repeat and
  // bits 30 and 31 for a release. A has code 0, so its press is 1, its repeat 0x40000001 and its
  // release 0xC0000001. Text adds a WM_CHAR for its first unit only, and none while Command is
  // held.
  const struct {
    const char* name;
    std::function<void(u32)> act;
    std::vector<Posted> expected;
  } cases[] = {
      {"A down and up",
       [](u32 h) {
         ui::key_down(h, 0x00, false, u"a", 0);
         EXPECT_TRUE(key_down(0x41));
         ui::key_up(h, 0x00);
         EXPECT_FALSE(key_down(0x41));
       },
       {{WM_KEYDOWN, 0x41, 0x00000001}, {WM_CHAR, 0x61, 1}, {WM_KEYUP, 0x41, 0xC0000001}}},
      {"A repeated", [](u32 h) { ui::key_down(h, 0x00, true, u"a", 0); },
       {{WM_KEYDOWN, 0x41, 0x40000001}, {WM_CHAR, 0x61, 1}}},
      {"Up arrow", [](u32 h) { ui::key_down(h, 0x7E, false, u"\uF700", 0); }, {{WM_KEYDOWN, 0x26, 0x007E0001}}},
      {"Return", [](u32 h) { ui::key_down(h, 0x24, false, u"\r", 0); },
       {{WM_KEYDOWN, 0x0D, 0x00240001}, {WM_CHAR, 0x0D, 1}}},
      {"Command held", [](u32 h) { ui::key_down(h, 0x00, false, u"a", in::kFlagCommand); },
       {{WM_KEYDOWN, 0x41, 0x00000001}}},
      {"text without a key", [](u32 h) { ui::key_down(h, in::kNoKeyCode, false, u"\u00e9x", in::kFlagShift); },
       {{WM_CHAR, 0xE9, 1}}},
      {"control characters other than the four", [](u32 h) {
         // Two control codes and a private-use unit, each without a key code, must not reach the
         // guest as characters.
         ui::key_down(h, in::kNoKeyCode, false, u"\x01", 0);
         ui::key_down(h, in::kNoKeyCode, false, u"\x1f", 0);
         ui::key_down(h, in::kNoKeyCode, false, u"\uF728", 0);
       },
       {}},
      {"a unit above the code page passes unchanged",
       [](u32 h) { ui::key_down(h, in::kNoKeyCode, false, u"\u20ac", 0); }, {{WM_CHAR, 0x20AC, 1}}},
      {"Shift alone",
       [](u32 h) {
         ui::flags_changed(h, in::kFlagShift);
         ui::flags_changed(h, 0);
       },
       {{WM_KEYDOWN, 0x10, 1}, {WM_KEYUP, 0x10, 1}}},
      {"modifiers changing together, in the table's order",
       [](u32 h) {
         // Messages follow a fixed order, Shift, Control, Option, Command, not the order in which
         // the flags are written here.
         ui::flags_changed(h, in::kFlagCommand | in::kFlagOption | in::kFlagControl | in::kFlagShift);
         // The same flags again post nothing, since only a difference from the known state counts.
         ui::flags_changed(h, in::kFlagCommand | in::kFlagOption | in::kFlagControl | in::kFlagShift);
         // Control stays set, so 0x11 gets no message while the other three are released.
         ui::flags_changed(h, in::kFlagControl);
       },
       {{WM_KEYDOWN, 0x10, 1},
        {WM_KEYDOWN, 0x11, 1},
        {WM_KEYDOWN, 0x12, 1},
        {WM_KEYDOWN, 0x5B, 1},
        {WM_KEYUP, 0x10, 1},
        {WM_KEYUP, 0x12, 1},
        {WM_KEYUP, 0x5B, 1}}},
      {"Home down, Left up",
       [](u32 h) {
         // On a Mac laptop Home is Fn with Left, so when Fn goes up first the release arrives as
         // Left's. Releasing Left therefore also lifts a held Home, posted second and with Home's
         // own code 0x73; otherwise Home would stay down in the table.
         ui::key_down(h, 0x73, false, u"\uF729", 0);
         ui::key_up(h, 0x7B);
         EXPECT_FALSE(key_down(0x24));
       },
       {{WM_KEYDOWN, 0x24, 0x00730001}, {WM_KEYUP, 0x25, 0xC07B0001}, {WM_KEYUP, 0x24, 0xC0730001}}},
      {"a partner that is up is left alone", [](u32 h) { ui::key_up(h, 0x7E); }, {{WM_KEYUP, 0x26, 0xC07E0001}}},
      {"resigning while W is held",
       [](u32 h) {
         ui::key_down(h, 0x0D, false, u"w", 0);
         ui::flags_changed(h, in::kFlagShift);
         // Resigning clears the whole table but posts only WM_ACTIVATE and WM_KILLFOCUS; W and
         // Shift get no WM_KEYUP.
         ui::resign_key(h);
         for (int vk = 0; vk < 256; vk++) EXPECT_FALSE(key_down(vk)) << vk;
       },
       {{WM_KEYDOWN, 0x57, 0x000D0001}, {WM_CHAR, 0x77, 1}, {WM_KEYDOWN, 0x10, 1}, {WM_ACTIVATE, 0, 0},
        {WM_KILLFOCUS, 0, 0}}},
      {"a key without a virtual key", [](u32 h) {
         // Code 0x0A maps to virtual key 0, so neither its press nor its release posts anything.
         // The last call has no key code and no text either.
         ui::key_down(h, 0x0A, false, u"", 0);
         ui::key_up(h, 0x0A);
         ui::key_down(h, in::kNoKeyCode, false, u"", 0);
       },
       {}},
      {"mouse moved with buttons", [](u32 h) {
         // The button mask 0x1F becomes 0x13: the first two bits stay, 0x04 turns into 0x10, and
         // 0x08 and 0x10 are dropped. The packed position passes through unchanged.
         ui::mouse_moved(h, 0x00050006, 0x1F);
         ui::mouse_moved(h, 0x00050006, 0);
       },
       {{WM_MOUSEMOVE, 0x13, 0x00050006}, {WM_MOUSEMOVE, 0, 0x00050006}}},
      {"buttons",
       [](u32 h) {
         // MouseMoved is not a button event, so these five calls leave four messages.
         for (const auto kind : {in::InputEvent::LeftDown, in::InputEvent::LeftUp, in::InputEvent::RightDown,
                                 in::InputEvent::RightUp, in::InputEvent::MouseMoved})
           ui::mouse_button(h, kind, 0x00020001);
       },
       {{WM_LBUTTONDOWN, 1, 0x00020001}, {WM_LBUTTONUP, 0, 0x00020001}, {WM_RBUTTONDOWN, 2, 0x00020001},
        {WM_RBUTTONUP, 0, 0x00020001}}},
      {"the wheel",
       [](u32 h) {
         // A delta counts 12 per unit in the upper half of wParam: 1.0 gives 0x000C and -0.5 gives
         // -6, or 0xFFFA. The last two inputs do not fit an integer, where a plain cast would be
         // undefined; 1e30 has to end as 0xFFFF and NaN as 0.
         ui::scroll_wheel(h, 1.0, 0x00030004);
         ui::scroll_wheel(h, -0.5, 0);
         ui::scroll_wheel(h, in::kWheelNotchDelta, 0);
         ui::scroll_wheel(h, 1e30, 0);
         ui::scroll_wheel(h, std::numeric_limits<double>::quiet_NaN(), 0);
       },
       {{WM_MOUSEWHEEL, 0x000C0000, 0x00030004}, {WM_MOUSEWHEEL, 0xFFFA0000, 0}, {WM_MOUSEWHEEL, 0x00780000, 0},
        {WM_MOUSEWHEEL, 0xFFFF0000, 0}, {WM_MOUSEWHEEL, 0, 0}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.act(hwnd_);
    EXPECT_EQ(posted(), c.expected);
    ui::resign_key(0);  // a handle without a record: only the table is cleared
  }
}

TEST_F(InputHandlers, MkReportsTheThreeButtonsOnly) {
  const struct {
    u32 buttons, flags;
  } cases[] = {{0, 0}, {0x01, 0x01}, {0x02, 0x02}, {0x04, 0x10}, {0x08, 0}, {0x10, 0}, {0x1F, 0x13}};
  for (const auto& c : cases) EXPECT_EQ(ui::mk(c.buttons), c.flags) << c.buttons;
}

// Without a cover size the point is multiplied by the scale and cut: 100.4, 50.7 at scale 2 gives
// 200, 101. With one, the picture is fitted into the view: 1512 / 1280 = 1.18125 leaves bars of
// 65.75 points above and below, so 756, 491 gives 640, 360, or 0x01680280. Points in a bar or past
// the edge are clamped into the picture, while an empty or NaN view gives 0.
TEST(InputMouse, PositionsAsLParam) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const struct {
    const char* name;
    double x, y;
    ui::ViewGeometry view;
    u32 lparam;
  } cases[] = {
      {"scale 2", 100.4, 50.7, {800, 600, 0, 0, 2.0}, (101u << 16) | 200},
      {"left of and above the view", -5, -1, {800, 600, 0, 0, 1.0}, 0},
      {"right of the view, not clamped", 900, 10, {800, 600, 0, 0, 1.0}, (10u << 16) | 900},
      {"cut to 16 bits", 70000, 1, {800, 600, 0, 0, 1.0}, (1u << 16) | (70000 & 0xFFFF)},
      {"cover centre", 756, 491, {1512, 982, 1280, 720, 2.0}, 0x01680280},
      {"cover bar", 0, 10, {1512, 982, 1280, 720, 2.0}, 0},
      {"cover far corner", 1512, 982, {1512, 982, 1280, 720, 2.0}, (719u << 16) | 1279},
      {"cover, empty view", 10, 10, {0, 0, 1280, 720, 2.0}, 0},
      {"cover, view of no height", 10, 10, {100, 0, 1280, 720, 1.0}, 0},
      {"cover, view size not a number", 10, 10, {nan, 100, 1280, 720, 1.0}, 0},
  };
  for (const auto& c : cases) EXPECT_EQ(ui::mouse_lparam(c.x, c.y, c.view), c.lparam) << c.name;
}

TEST(InputKeys, VirtualKeysOfAllPlatformCodes) {
  // Row n holds the virtual keys of the codes 16n to 16n + 15.
  constexpr u8 kExpected[128] = {
      0x41, 0x53, 0x44, 0x46, 0x48, 0x47, 0x5A, 0x58, 0x43, 0x56, 0x00, 0x42, 0x51, 0x57, 0x45, 0x52,  //
      0x59, 0x54, 0x31, 0x32, 0x33, 0x34, 0x36, 0x35, 0xBB, 0x39, 0x37, 0xBD, 0x38, 0x30, 0xDD, 0x4F,  //
      0x55, 0xDB, 0x49, 0x50, 0x0D, 0x4C, 0x4A, 0xDE, 0x4B, 0xBA, 0xDC, 0xBC, 0xBF, 0x4E, 0x4D, 0xBE,  //
      0x09, 0x20, 0xC0, 0x08, 0x00, 0x1B, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  //
      0x00, 0x6E, 0x00, 0x6A, 0x00, 0x6B, 0x00, 0x00, 0x00, 0x00, 0x00, 0x6F, 0x0D, 0x00, 0x6D, 0x00,  //
      0x00, 0x00, 0x60, 0x61, 0x62, 0x63, 0x64, 0x65, 0x66, 0x67, 0x00, 0x68, 0x69, 0x00, 0x00, 0x00,  //
      0x74, 0x75, 0x76, 0x72, 0x77, 0x78, 0x7A, 0x7A, 0x00, 0x7C, 0x00, 0x7D, 0x00, 0x79, 0x00, 0x7B,  //
      0x00, 0x2D, 0x24, 0x24, 0x21, 0x2E, 0x73, 0x23, 0x71, 0x22, 0x70, 0x25, 0x27, 0x28, 0x26, 0x00,  //
  };
  // Walks the full table, so codes without a key are checked to give 0 too. Code 0x0D, for
  // instance, is row 0, column 13: 0x57, the W of the tests above.
  for (u32 code = 0; code < 128; code++) EXPECT_EQ(ui::vk_from_keycode(u16(code)), kExpected[code]) << code;
  // Codes past the table must give 0 and not wrap: cut to seven bits, 0x80 would come out as A.
  for (const u32 code : {0x80u, 0xFFu, 0x1000u, 0xFFFFu}) EXPECT_EQ(ui::vk_from_keycode(u16(code)), 0) << code;
}

// Chains the two mappings the SDL path relies on, scancode to platform code and platform code to
// virtual key, so a mistake in either one shows as a wrong final key.
TEST(InputKeys, ScancodesGiveTheWindowsKeysTheyName) {
  std::vector<std::pair<int, int>> rows;
  for (int i = 0; i < 26; i++) rows.push_back({SDL_SCANCODE_A + i, 'A' + i});
  // SDL numbers the digits 1 to 9 and then 0, on the keypad as well, so zero needs a row of its
  // own in both places.
  for (int i = 0; i < 9; i++) rows.push_back({SDL_SCANCODE_1 + i, '1' + i});
  rows.push_back({SDL_SCANCODE_0, '0'});
  for (int i = 0; i < 9; i++) rows.push_back({SDL_SCANCODE_KP_1 + i, 0x61 + i});
  rows.push_back({SDL_SCANCODE_KP_0, 0x60});
  // F1 to F12 are consecutive scancodes in SDL; F13 and F14 lie elsewhere and are listed by name
  // below.
  for (int i = 0; i < 12; i++) rows.push_back({SDL_SCANCODE_F1 + i, 0x70 + i});
  const std::pair<int, int> named[] = {
      {SDL_SCANCODE_F13, 0x7C},       {SDL_SCANCODE_F14, 0x7D},         {SDL_SCANCODE_RETURN, 0x0D},
      {SDL_SCANCODE_KP_ENTER, 0x0D},  {SDL_SCANCODE_ESCAPE, 0x1B},      {SDL_SCANCODE_BACKSPACE, 0x08},
      {SDL_SCANCODE_TAB, 0x09},       {SDL_SCANCODE_SPACE, 0x20},       {SDL_SCANCODE_MINUS, 0xBD},
      {SDL_SCANCODE_EQUALS, 0xBB},    {SDL_SCANCODE_LEFTBRACKET, 0xDB}, {SDL_SCANCODE_RIGHTBRACKET, 0xDD},
      {SDL_SCANCODE_BACKSLASH, 0xDC}, {SDL_SCANCODE_SEMICOLON, 0xBA},   {SDL_SCANCODE_APOSTROPHE, 0xDE},
      {SDL_SCANCODE_GRAVE, 0xC0},     {SDL_SCANCODE_COMMA, 0xBC},       {SDL_SCANCODE_PERIOD, 0xBE},
      {SDL_SCANCODE_SLASH, 0xBF},     {SDL_SCANCODE_KP_DIVIDE, 0x6F},   {SDL_SCANCODE_KP_MULTIPLY, 0x6A},
      {SDL_SCANCODE_KP_MINUS, 0x6D},  {SDL_SCANCODE_KP_PLUS, 0x6B},     {SDL_SCANCODE_KP_PERIOD, 0x6E},
      {SDL_SCANCODE_INSERT, 0x2D},    {SDL_SCANCODE_DELETE, 0x2E},      {SDL_SCANCODE_HOME, 0x24},
      {SDL_SCANCODE_END, 0x23},       {SDL_SCANCODE_PAGEUP, 0x21},      {SDL_SCANCODE_PAGEDOWN, 0x22},
      {SDL_SCANCODE_LEFT, 0x25},      {SDL_SCANCODE_RIGHT, 0x27},       {SDL_SCANCODE_UP, 0x26},
      {SDL_SCANCODE_DOWN, 0x28},
  };
  rows.insert(rows.end(), std::begin(named), std::end(named));
  for (const auto& [scancode, vk] : rows) {
    const u16 code = in::key_code(scancode);
    // Stops at a scancode without a platform code, because the lookup after it would only report a
    // misleading virtual key.
    ASSERT_NE(code, in::kNoKeyCode) << SDL_GetScancodeName(SDL_Scancode(scancode));
    EXPECT_EQ(ui::vk_from_keycode(code), vk) << SDL_GetScancodeName(SDL_Scancode(scancode));
  }
  // The platform codes of 5 and 6 run against the digits, 0x17 before 0x16, so computing them from
  // the digit would swap the two keys.
  EXPECT_EQ(in::key_code(SDL_SCANCODE_5), 0x17) << "the position, not the digit's order";
  EXPECT_EQ(in::key_code(SDL_SCANCODE_6), 0x16);
  EXPECT_EQ(in::key_code(SDL_SCANCODE_UP), 0x7E);
  // Caps Lock, Shift and the right GUI key have no platform code here: modifiers reach the guest
  // through flags_changed instead.
  for (const int none : {SDL_SCANCODE_CAPSLOCK, SDL_SCANCODE_LSHIFT, SDL_SCANCODE_RGUI, SDL_SCANCODE_NONUSBACKSLASH,
                         SDL_SCANCODE_PRINTSCREEN, SDL_SCANCODE_KP_EQUALS, SDL_SCANCODE_UNKNOWN})
    EXPECT_EQ(in::key_code(none), in::kNoKeyCode) << none;
}

}  // namespace
