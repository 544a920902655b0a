// The geometry, cursor, keyboard, metrics and display exports, called through their stubs by translated code
// in a headless run (the screen is 1512 x 982), with scratch memory marked so that bytes a function must not
// write are checked.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "host/d3d9_services.h"
#include "plat/display.h"
#include "tests/host/ui/user32_call_fixture.h"

namespace k32_call_test {
namespace {

namespace host = qelt::host;
namespace ui = qelt::host::ui;

constexpr i32 kScreenW = 1512, kScreenH = 982;
// A set flag makes SetWindowPos ignore the matching pair of arguments, so the tests pass values
// there that would show up if they were used.
constexpr u32 SWP_NOSIZE = 1, SWP_NOMOVE = 2;

class User32Desktop : public User32Calls {};

// Either caption bit is enough, WS_BORDER or WS_DLGFRAME. The rectangle then grows by a frame of 3
// on each side and a caption of 23 on top: top 0 - 3 - 23 = -26, right 640 + 3 = 643. These are
// the sizes GetSystemMetrics gives for 7, 8 and 4. The last argument says that there is a menu,
// yet no menu height is added.
TEST_F(User32Desktop, AdjustWindowRectGrowsCaptionedStylesOnly) {
  const struct {
    u32 style;
    Rect expected;
  } cases[] = {
      {0x00CF0000, {-3, -26, 643, 483}},  // WS_OVERLAPPEDWINDOW
      {0x80000000, {0, 0, 640, 480}},     // WS_POPUP
      {0x00800000, {-3, -26, 643, 483}},  // WS_BORDER
      {0x00400000, {-3, -26, 643, 483}},  // WS_DLGFRAME
      {0, {0, 0, 640, 480}},
  };
  for (const auto& c : cases) {
    const u32 r = rect({0, 0, 640, 480});
    EXPECT_EQ(user32("AdjustWindowRect", {r, c.style, 1}), 1u);
    EXPECT_EQ(rect_at(r), c.expected) << std::hex << c.style;
  }
}

// For a handle that is not in the window table the two rectangle getters still succeed and give
// the whole screen, ScreenToClient succeeds and leaves the point alone, and SetWindowPos returns
// 0.
TEST_F(User32Desktop, GeometryOfAWindowAndOfUnknownHandles) {
  const u32 r = marked(16);
  EXPECT_EQ(user32("GetClientRect", {0, r}), 1u);
  EXPECT_EQ(rect_at(r), (Rect{0, 0, kScreenW, kScreenH}));
  EXPECT_EQ(user32("GetWindowRect", {0x7777, r}), 1u);
  EXPECT_EQ(rect_at(r), (Rect{0, 0, kScreenW, kScreenH}));

  // A window has no frame of its own here: its client area starts at the window's corner and has
  // the full size. Client point (10, 10) therefore becomes (110, 110) on the screen.
  const u32 hwnd = enter_window(100, 100, 640, 480);
  EXPECT_EQ(user32("GetWindowRect", {hwnd, r}), 1u);
  EXPECT_EQ(rect_at(r), (Rect{100, 100, 740, 580}));
  EXPECT_EQ(user32("GetClientRect", {hwnd, r}), 1u);
  EXPECT_EQ(rect_at(r), (Rect{0, 0, 640, 480}));
  const u32 pt = marked(8);
  st32(pt, 10), st32(pt + 4, 10);
  EXPECT_EQ(user32("ClientToScreen", {hwnd, pt}), 1u);
  EXPECT_EQ(ld32(pt), 110u);
  EXPECT_EQ(ld32(pt + 4), 110u);
  EXPECT_EQ(user32("ScreenToClient", {hwnd, pt}), 1u);
  EXPECT_EQ(ld32(pt), 10u);
  EXPECT_EQ(user32("ScreenToClient", {0x7777, pt}), 1u);
  EXPECT_EQ(ld32(pt), 10u) << "unknown windows move nothing";

  EXPECT_EQ(user32("SetWindowPos", {hwnd, 0, 0, 0, 800, 600, SWP_NOMOVE}), 1u);
  EXPECT_EQ(user32("GetWindowRect", {hwnd, r}), 1u);
  EXPECT_EQ(rect_at(r), (Rect{100, 100, 900, 700}));
  // Positions are signed, so the -5 passed as u32 must come back negative. The size 1 x 1 is
  // ignored and 800 x 600 stays: right is -5 + 800 = 795, bottom is 7 + 600 = 607.
  EXPECT_EQ(user32("SetWindowPos", {hwnd, 0, u32(-5), 7, 1, 1, SWP_NOSIZE}), 1u);
  EXPECT_EQ(user32("GetWindowRect", {hwnd, r}), 1u);
  EXPECT_EQ(rect_at(r), (Rect{-5, 7, 795, 607}));
  EXPECT_EQ(user32("SetWindowPos", {hwnd, 0, 1, 2, 3, 4, SWP_NOSIZE | SWP_NOMOVE}), 1u);
  EXPECT_EQ(user32("GetClientRect", {hwnd, r}), 1u);
  EXPECT_EQ(rect_at(r), (Rect{0, 0, 800, 600}));
  EXPECT_EQ(user32("SetWindowPos", {0x7777, 0, 0, 0, 1, 1, 0}), 0u);
}

// enter_window makes the first window the main one and leaves that choice alone for the second.
// The foreground, active and top queries must all answer with that first window.
TEST_F(User32Desktop, RelationsStationsAndPainting) {
  const u32 main = enter_window(0, 0, 10, 10, 1234);
  enter_window(0, 0, 10, 10, 99);
  const u32 pid = marked(4);
  // An unknown window has thread 0, but the process id is written all the same. The call on the
  // main window passes a null pointer for the id, which must be accepted.
  EXPECT_EQ(user32("GetWindowThreadProcessId", {0x7777, pid}), 0u);
  EXPECT_EQ(ld32(pid), 1000u);
  EXPECT_EQ(user32("GetWindowThreadProcessId", {main, 0}), 1234u);
  // The rows run in order, so SetForegroundWindow on an unknown handle comes before the queries it
  // must not influence. Cursor and icon handles are a base plus the low 16 bits of the resource
  // id: 32512 is 0x7F00 and gives 0x37F00, while 0x12340065 loses its upper half and gives
  // 0x40065.
  const struct {
    const char* name;
    std::vector<u32> args;
    u32 result;
  } rows[] = {
      {"SetForegroundWindow", {0x7777}, 1},
      {"GetForegroundWindow", {}, main},
      {"GetActiveWindow", {}, main},
      {"GetTopWindow", {0x7777}, main},
      {"GetDesktopWindow", {}, 0x10010},
      {"GetWindow", {main, 5}, 0},
      {"GetDlgItem", {main, 1}, 0},
      {"FindWindowA", {0, 0}, 0},
      {"GetDC", {main}, 0x20001},
      {"ReleaseDC", {main, 0x20001}, 1},
      {"EndPaint", {main, 0}, 1},
      {"LoadCursorA", {0, 32512}, 0x37F00},
      {"LoadIconA", {0x400000, 0x12340065}, 0x40065},
      {"SetCursor", {0x37F00}, 0},
      {"ClipCursor", {0}, 1},
      {"RegisterRawInputDevices", {0, 1, 12}, 1},
      {"GetRawInputData", {0, 0, 0, 0, 0}, 0xFFFFFFFF},
      {"GetProcessWindowStation", {}, 0x50001},
      {"ChangeDisplaySettingsA", {0, 0}, 0},
  };
  for (const auto& row : rows) EXPECT_EQ(user32(row.name, row.args), row.result) << row.name;

  const u32 info = marked(16);
  EXPECT_EQ(user32("GetUserObjectInformationW", {0x50001, 2, info, 16, 0}), 0u);
  EXPECT_TRUE(untouched(info, 16));
  // The record is 64 bytes and the last 4 are a guard. The device context goes in the first word
  // and the other 60 bytes must be cleared, not left as they were.
  const u32 paint = marked(68);
  EXPECT_EQ(user32("BeginPaint", {main, paint}), 0x20001u);
  EXPECT_EQ(ld32(paint), 0x20001u);
  EXPECT_EQ(bytes(paint + 4, 60), std::string(60, '\0'));
  EXPECT_TRUE(untouched(paint + 64, 4));
  const u32 pt = marked(8);
  EXPECT_EQ(user32("GetCursorPos", {pt}), 1u);
  EXPECT_EQ(ld64(pt), 0u) << "headless";
}

TEST_F(User32Desktop, KeyStateLayoutNameAndMessageBox) {
  ui::key_state[0x41].store(1);
  ui::key_state[0xFF].store(1);
  // The code must be compared as a whole and not cut to a byte. 0x141 and 0x10041 end in 0x41, and
  // 0xFFFFFFFF ends in 0xFF, which are both held down here, so a masked index would report them as
  // pressed.
  const struct {
    u32 vk, result;
  } keys[] = {{0x41, 0x8000}, {0x42, 0}, {0xFF, 0x8000}, {0x10041, 0}, {0xFFFFFFFF, 0}, {0x141, 0}};
  for (const auto& k : keys) EXPECT_EQ(user32("GetKeyState", {k.vk}), k.result) << std::hex << k.vk;

  // Eight digits and the terminating zero make 9 bytes, so the tenth shows a write that goes too
  // far.
  const u32 name = marked(10);
  EXPECT_EQ(user32("GetKeyboardLayoutNameA", {name}), 1u);
  EXPECT_EQ(bytes(name, 9), std::string("00000409", 9));
  EXPECT_TRUE(untouched(name + 9, 1));

  const u32 text = ansi("Hello"), caption = ansi("Title");
  u32 result = 0;
  // The box is answered at once with 1, the OK result, even when Yes and No were asked for. Its
  // text goes to stderr as one line, caption first.
  EXPECT_EQ(stderr_lines([&] { result = user32("MessageBoxA", {0, text, caption, 4 /* MB_YESNO */}); }),
            std::vector<std::string>{"[MessageBox] Title: Hello"});
  EXPECT_EQ(result, 1u);
}

TEST_F(User32Desktop, SystemMetricsAndTheWorkArea) {
  // The primary screen, full-screen client area and virtual screen share one size, so three
  // indexes give each dimension. Indexes without a value, negative and very large ones included,
  // must give 0.
  const struct {
    i32 index;
    u32 value;
  } metrics[] = {
      {0, kScreenW}, {16, kScreenW}, {78, kScreenW}, {1, kScreenH}, {17, kScreenH}, {79, kScreenH},
      {4, 23},       {5, 4},         {6, 4},         {7, 3},        {8, 3},         {15, 20},
      {19, 1},       {32, 4},        {33, 4},        {43, 3},       {80, 1},        {2, 0},
      {3, 0},        {9, 0},         {31, 0},        {81, 0},       {-1, 0},        {0x1000, 0},
  };
  for (const auto& m : metrics) EXPECT_EQ(user32("GetSystemMetrics", {u32(m.index)}), m.value) << m.index;

  const u32 area = marked(16);
  EXPECT_EQ(user32("SystemParametersInfoA", {48, 0, area, 0}), 1u);
  EXPECT_EQ(rect_at(area), (Rect{0, 0, kScreenW, kScreenH}));
  const u32 other = marked(16);
  // An action other than the work area query reports success but must leave the caller's buffer
  // alone.
  EXPECT_EQ(user32("SystemParametersInfoA", {0x2001, 0, other, 0}), 1u);
  EXPECT_TRUE(untouched(other, 16));
}

TEST_F(User32Desktop, DisplayModesAndTheirRecords) {
  // The renderer's adapter modes of this display, built on the first ask: each size once, the current first.
  plat::set_display_info({{{1280, 720, 60}, {0, 0, 0}, {1920, 1080, 30}, {1920, 1080, 60}, {1280, 720, 60}},
                          plat::DisplayMode{1920, 1080, 60}});
  // The current mode leads although it is fourth in the list, and 1280 x 720 follows. The 0 x 0
  // entry is dropped, and sizes that differ only in refresh rate or repeat count once. The last
  // four sizes were not reported by the display, so they are added to its own.
  const std::vector<std::pair<u32, u32>> sizes{{1920, 1080}, {1280, 720}, {1280, 800},
                                               {1440, 900},  {1600, 900}, {1680, 1050}};
  EXPECT_EQ(host::d3d9_host_modes(), sizes);

  constexpr u32 kRecord = 0xA0;  // DEVMODEA and guard bytes
  // Each call gets a newly marked record in which only dmSize, at 0x24, is set. Bytes left by an
  // earlier call can then not pass for a write of this one. The address comes back through dm for
  // the checks.
  const auto enum_mode = [&](u32 index, u16 dm_size, u32& dm) {
    dm = marked(kRecord);
    st16(dm + 0x24, dm_size);
    return user32("EnumDisplaySettingsA", {0, index, dm});
  };
  u32 dm = 0;
  ASSERT_EQ(enum_mode(0, 0x9C, dm), 1u);
  EXPECT_TRUE(untouched(dm, 0x24)) << "the bytes before dmFields";
  EXPECT_TRUE(untouched(dm + 0x26, 2));
  // dmFields names the four members that are filled: 0x40000 bits per pixel, 0x80000 width,
  // 0x100000 height and 0x400000 frequency add up to 0x5C0000. The display flags at 0x74 are zero
  // and not named. The gaps between the members are cleared.
  EXPECT_EQ(ld32(dm + 0x28), 0x5C0000u);
  EXPECT_EQ(ld32(dm + 0x68), 32u);
  EXPECT_EQ(ld32(dm + 0x6C), 1920u);
  EXPECT_EQ(ld32(dm + 0x70), 1080u);
  EXPECT_EQ(ld32(dm + 0x74), 0u);
  EXPECT_EQ(ld32(dm + 0x78), 60u);
  EXPECT_EQ(bytes(dm + 0x2C, 0x68 - 0x2C), std::string(0x68 - 0x2C, '\0'));
  EXPECT_EQ(bytes(dm + 0x7C, 0x9C - 0x7C), std::string(0x9C - 0x7C, '\0'));
  EXPECT_TRUE(untouched(dm + 0x9C, kRecord - 0x9C));
  const std::string first = bytes(dm, kRecord);
  // These are -1 and -2, the current and the registry settings. Both must give the same bytes as
  // index 0, because the current mode is first in the list.
  for (const u32 same : {0xFFFFFFFFu, 0xFFFFFFFEu}) {
    ASSERT_EQ(enum_mode(same, 0x9C, dm), 1u);
    EXPECT_EQ(bytes(dm, kRecord), first) << std::hex << same;
  }
  ASSERT_EQ(enum_mode(1, 0x9C, dm), 1u);
  EXPECT_EQ(ld32(dm + 0x6C), 1280u);
  EXPECT_EQ(ld32(dm + 0x70), 720u);
  // The first index past the end, one with the top bit set, and -3, which is next to the two
  // special values but not one of them. On failure nothing is written; the check leaves out the
  // two dmSize bytes because the helper set those.
  for (const u32 none : {u32(sizes.size()), 0x80000000u, 0xFFFFFFFDu}) {
    EXPECT_EQ(enum_mode(none, 0x9C, dm), 0u) << none;
    EXPECT_TRUE(untouched(dm, 0x24) && untouched(dm + 0x26, kRecord - 0x26)) << none;
  }

  ASSERT_EQ(enum_mode(0, 0, dm), 1u) << "dmSize 0 counts as DEVMODEA's size";
  // The record matches the full one except for dmSize itself, which stays 0: the function reads
  // the size and does not fill it in.
  EXPECT_EQ(bytes(dm, kRecord), first.substr(0, 0x24) + std::string(2, '\0') + first.substr(0x26));

  // Smaller declared records: nothing past dmSize, only whole fields.
  ASSERT_EQ(enum_mode(0, 0x40, dm), 1u);
  EXPECT_EQ(ld32(dm + 0x28), 0x5C0000u);
  EXPECT_EQ(bytes(dm + 0x2C, 0x40 - 0x2C), std::string(0x40 - 0x2C, '\0'));
  EXPECT_TRUE(untouched(dm + 0x40, kRecord - 0x40));
  // The width occupies 0x6C to 0x70 and fits in 0x72 bytes. The height would end at 0x74, so its
  // first two bytes are cleared and the rest is left alone.
  ASSERT_EQ(enum_mode(0, 0x72, dm), 1u);
  EXPECT_EQ(ld32(dm + 0x6C), 1920u);
  EXPECT_EQ(ld16(dm + 0x70), 0u) << "dmPelsHeight does not fit: zeroed, not written";
  EXPECT_TRUE(untouched(dm + 0x72, kRecord - 0x72));
  // This size ends before dmFields at 0x28, so there is nothing to write, yet the call succeeds.
  ASSERT_EQ(enum_mode(0, 0x10, dm), 1u);
  EXPECT_TRUE(untouched(dm + 0x26, kRecord - 0x26));
}

TEST_F(User32Desktop, TheDisplayAdapterRecord) {
  // The record is 4 + 32 + 128 + 4 + 128 + 128 = 424 bytes, followed by 4 guard bytes. Its first
  // word, cb, belongs to the caller and must keep its value.
  constexpr u32 kRecord = 428;  // DISPLAY_DEVICEA and a guard word
  u32 dd = marked(kRecord);
  EXPECT_EQ(user32("EnumDisplayDevicesA", {0, 1, dd, 0}), 0u);
  EXPECT_TRUE(untouched(dd, kRecord));
  EXPECT_EQ(user32("EnumDisplayDevicesA", {0, 0, dd, 0}), 1u);
  EXPECT_TRUE(untouched(dd, 4)) << "cb";
  EXPECT_EQ(bytes(dd + 4, 32), std::string("\\\\.\\DISPLAY1") + std::string(20, '\0'));
  EXPECT_EQ(bytes(dd + 36, 128), std::string("Apple Metal GPU") + std::string(113, '\0'));
  // Attached to the desktop (1) and primary device (4).
  EXPECT_EQ(ld32(dd + 164), 5u);
  EXPECT_EQ(bytes(dd + 168, 256), std::string(256, '\0'));
  EXPECT_TRUE(untouched(dd + 424, 4));
}

TEST_F(User32Desktop, ExportsAreRegisteredInTheirOrder) {
  const char* order[] = {
      "RegisterClassA", "RegisterClassExA", "UnregisterClassA", "CreateWindowExA", "CreateWindowExW",
      "DestroyWindow", "DefWindowProcA", "DefWindowProcW", "SendMessageA", "PostMessageA", "PostQuitMessage",
      "PeekMessageA", "GetMessageA", "TranslateMessage", "DispatchMessageA", "ShowWindow", "UpdateWindow",
      "IsWindowVisible", "IsIconic", "EnableWindow", "SetWindowPos", "SetForegroundWindow", "GetForegroundWindow",
      "GetActiveWindow", "GetDesktopWindow", "GetTopWindow", "GetWindow", "GetDlgItem", "FindWindowA",
      "GetWindowThreadProcessId", "GetClientRect", "GetWindowRect", "AdjustWindowRect", "ClientToScreen",
      "ScreenToClient", "GetWindowLongA", "SetWindowLongA", "GetClassLongA", "GetDC", "ReleaseDC", "BeginPaint",
      "EndPaint", "LoadCursorA", "LoadIconA", "SetCursor", "ShowCursor", "ClipCursor", "GetCursorPos",
      "GetKeyState", "GetKeyboardLayoutNameA", "RegisterRawInputDevices", "GetRawInputData",
      "GetProcessWindowStation", "GetUserObjectInformationW", "MessageBoxA", "GetSystemMetrics",
      "SystemParametersInfoA", "EnumDisplaySettingsA", "EnumDisplayDevicesA", "ChangeDisplaySettingsA",
      "wsprintfA", "wsprintfW",
  };
  // Each stub address must be higher than the one before, so exports that change places or share a
  // stub fail here. A new export belongs in the list at the place where it is registered.
  u32 previous = 0;  // stubs take the cells in registration order
  for (const char* name : order) {
    const u32 stub = host().import_stub("user32.dll", name);
    EXPECT_GT(stub, previous) << name;
    previous = stub;
  }
}

}  // namespace
}  // namespace k32_call_test
