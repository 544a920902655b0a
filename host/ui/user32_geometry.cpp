/*
 * Answers guest calls about window placement, the screen, cursor, keys and display modes, partly
 * from the window records and the ui layer and partly with fixed values. Window queries copy what
 * they need through geometry_of, so g_umu is free again before the ui layer or guest memory is
 * touched. SetWindowPos alone changes a window record here, and ShowCursor keeps a process-wide
 * counter. Results go back through guest pointers, with the return value telling success or
 * carrying a handle or count.
 */
#include "host/ui/user32_geometry.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>

#include "cpu/thread.h"
#include "host/core.h"
#include "host/d3d9_services.h"
#include "host/def.h"
#include "host/ui/cocoa_window.h"
#include "host/ui/key_state.h"
#include "host/ui/user32.h"
#include "recomp/guest_mem.h"

namespace qelt::host {

namespace {

constexpr const char* kUser32 = "user32.dll";

constexpr u32 SWP_NOSIZE = 1, SWP_NOMOVE = 2;
constexpr u32 kWsCaption = 0x00C00000;  // WS_BORDER | WS_DLGFRAME
// The top edge equals the 23 that system_metric gives for the caption plus the 3 of the dialog
// frame.
constexpr i32 kFrameSide = 3, kFrameTop = 26;
constexpr u32 kProcessId = 1000;

constexpr u32 kDeviceContext = 0x20001, kWindowStation = 0x50001, kCursorBase = 0x30000, kIconBase = 0x40000;
constexpr u32 kPaintStructSize = 64;
constexpr const char* kKeyboardLayout = "00000409";
constexpr u32 kRawInputError = 0xFFFFFFFF;
constexpr u32 SPI_GETWORKAREA = 48;

// DEVMODEA.
constexpr u32 kDmSize = 0x24, kDmFields = 0x28, kDmBitsPerPel = 0x68, kDmPelsWidth = 0x6C, kDmPelsHeight = 0x70,
              kDmDisplayFrequency = 0x78, kDevModeSize = 0x9C;
constexpr u32 kModeFields = 0x5C0000;  // DM_BITSPERPEL | DM_PELSWIDTH | DM_PELSHEIGHT | DM_DISPLAYFREQUENCY
constexpr u32 kBitsPerPel = 32, kFrequency = 60;
constexpr u32 ENUM_CURRENT_SETTINGS = 0xFFFFFFFF, ENUM_REGISTRY_SETTINGS = 0xFFFFFFFE;

// DISPLAY_DEVICEA.
constexpr u32 kDdDeviceName = 4, kDdDeviceString = 36, kDdStateFlags = 164, kDisplayDeviceSize = 424;
constexpr u32 kStateFlags = 5;  // DISPLAY_DEVICE_ATTACHED_TO_DESKTOP | DISPLAY_DEVICE_PRIMARY_DEVICE

// The cursor shows while this is zero or more; ShowCursor moves it by one each call.
std::atomic<i32> g_cursor_count{0};

struct Rect {
  i32 left = 0, top = 0, right = 0, bottom = 0;
};

void put_rect(cpu::Thread& t, u32 at, const Rect& r) {
  recomp::st32(t.ctx, at, u32(r.left));
  recomp::st32(t.ctx, at + 4, u32(r.top));
  recomp::st32(t.ctx, at + 8, u32(r.right));
  recomp::st32(t.ctx, at + 12, u32(r.bottom));
}

// The origin is always (0, 0), so right and bottom double as the screen's width and height;
// system_metric relies on that.
Rect screen_rect() {
  i32 w = 0, h = 0;
  ui::screen_size(w, h);
  return {0, 0, w, h};
}

// A window's position and size and its native window, read under g_umu; none for an unknown handle.
struct Geometry {
  i32 x = 0, y = 0, w = 0, h = 0;
  u32 tid = 0;
  std::shared_ptr<ui::NativeWin> native;
};
// Returns a copy rather than a pointer into the table, because the record may be erased once the
// lock is gone. The shared_ptr in the copy keeps the native window alive for the caller.
std::optional<Geometry> geometry_of(u32 hwnd) {
  std::lock_guard lock(g_umu);
  auto it = g_windows.find(hwnd);
  if (it == g_windows.end()) return std::nullopt;
  const Win& w = *it->second;
  return Geometry{w.x, w.y, w.w, w.h, w.tid, w.native};
}

u32 main_hwnd() {
  std::lock_guard lock(g_umu);
  return g_main_hwnd;
}

// Moves the POINT at `at` by (dx, dy) times sign for a known window.
u32 move_point(cpu::Thread& t, u32 hwnd, u32 at, i32 sign) {
  // An unknown handle leaves the point as it is. For a window at (100, 50), sign 1 turns (10, 20)
  // into (110, 70), and sign -1 turns that back into (10, 20).
  if (const auto g = geometry_of(hwnd)) {
    recomp::st32(t.ctx, at, u32(i32(recomp::ld32(t.ctx, at)) + sign * g->x));
    recomp::st32(t.ctx, at + 4, u32(i32(recomp::ld32(t.ctx, at + 4)) + sign * g->y));
  }
  return 1;
}

// There is one screen, so the primary, full-screen and virtual sizes are the same. An index
// without a case gives 0.
u32 system_metric(i32 index) {
  switch (index) {
    case 0:   // SM_CXSCREEN
    case 16:  // SM_CXFULLSCREEN
    case 78:  // SM_CXVIRTUALSCREEN
      return u32(screen_rect().right);
    case 1:   // SM_CYSCREEN
    case 17:  // SM_CYFULLSCREEN
    case 79:  // SM_CYVIRTUALSCREEN
      return u32(screen_rect().bottom);
    case 4:  // SM_CYCAPTION
      return 23;
    case 5:  // SM_CXBORDER
    case 6:  // SM_CYBORDER
      return 4;
    case 7:  // SM_CXDLGFRAME
    case 8:  // SM_CYDLGFRAME
      return 3;
    case 15:  // SM_CYMENU
      return 20;
    case 19:  // SM_MOUSEPRESENT
      return 1;
    case 32:  // SM_CXFRAME
    case 33:  // SM_CYFRAME
      return 4;
    case 43:  // SM_CMOUSEBUTTONS
      return 3;
    case 80:  // SM_CMONITORS
      return 1;
    default:
      return 0;
  }
}

// Writes the mode into the DEVMODEA at dm: only inside the size the record declares (0 meaning DEVMODEA's
// own), zero from dmFields up to that size, the fields that lie wholly inside it.
void put_mode(cpu::Thread& t, u32 dm, const std::pair<u32, u32>& mode) {
  const u32 declared = recomp::ld16(t.ctx, dm + kDmSize);
  const u32 size = declared == 0 ? kDevModeSize : declared;
  // The bytes before dmFields, including the guest's own dmSize, stay untouched. The test also
  // keeps the unsigned subtraction from wrapping when the declared size is smaller than 0x28.
  if (size > kDmFields) std::memset(guest(dm + kDmFields), 0, size - kDmFields);
  const auto field = [&](u32 offset, u32 value) {
    // With a declared size of 0x6C, the bits per pixel end at 0x68 + 4 = 0x6C and are written,
    // while the width would end at 0x70 and is skipped.
    if (offset + 4 <= size) recomp::st32(t.ctx, dm + offset, value);
  };
  field(kDmBitsPerPel, kBitsPerPel);
  field(kDmPelsWidth, mode.first);
  field(kDmPelsHeight, mode.second);
  field(kDmDisplayFrequency, kFrequency);
  field(kDmFields, kModeFields);
}

u32 enum_display_settings(cpu::Thread& t, u32 mode_num, u32 dm) {
  const std::vector<std::pair<u32, u32>> modes = d3d9_host_modes();
  // Both special mode numbers stand for the first entry, so the host's mode list must keep the
  // current mode in front.
  const u32 index = mode_num == ENUM_CURRENT_SETTINGS || mode_num == ENUM_REGISTRY_SETTINGS ? 0 : mode_num;
  // The 0 past the last mode is what ends a guest's counting loop. With an empty list even the
  // current mode fails, and dm is not written.
  if ((index & 0x80000000) || index >= modes.size()) return 0;
  put_mode(t, dm, modes[index]);
  return 1;
}

u32 enum_display_devices(u32 dev_num, u32 dd) {
  // Only adapter 0 exists; the failure for number 1 ends the guest's enumeration.
  if (dev_num != 0) return 0;
  // Clearing starts after the size field, which the guest filled in. It also supplies the
  // terminators of both strings below, since the copies of 12 and 15 bytes leave them out.
  std::memset(guest(dd + kDdDeviceName), 0, kDisplayDeviceSize - kDdDeviceName);
  std::memcpy(guest(dd + kDdDeviceName), "\\\\.\\DISPLAY1", 12);
  std::memcpy(guest(dd + kDdDeviceString), "Apple Metal GPU", 15);
  std::memcpy(guest(dd + kDdStateFlags), &kStateFlags, 4);
  return 1;
}

}  // namespace

void def_geometry_functions() {
  using cpu::Thread;
  using uint = unsigned;
  def(kUser32, "SetWindowPos", [](Thread&, uint hwnd, uint, uint x, uint y, uint cx, uint cy, uint flags) -> uint {
    Geometry g;
    {
      std::lock_guard lock(g_umu);
      auto it = g_windows.find(hwnd);
      if (it == g_windows.end()) return 0;
      Win& w = *it->second;
      if (!(flags & SWP_NOMOVE)) {
        w.x = i32(x);
        w.y = i32(y);
      }
      if (!(flags & SWP_NOSIZE)) {
        w.w = i32(cx);
        w.h = i32(cy);
      }
      // The snapshot is taken under the same lock as the change, so it holds the new values
      // together with any part the flags left alone: SWP_NOSIZE alone gives the new position with
      // the old size.
      g = {w.x, w.y, w.w, w.h, w.tid, w.native};
    }
    // Runs after the unlock, as native operations must. Child windows and headless runs have no
    // native window, so for them only the record changes.
    if (g.native) ui::set_frame(g.native, g.x, g.y, g.w, g.h);
    return 1;
  });
  def(kUser32, "SetForegroundWindow", [](Thread&, uint) -> uint { return 1; });
  // The foreground, active and top window are all the main window, or 0 before the first top-level
  // window is created.
  def(kUser32, "GetForegroundWindow", [](Thread&) -> uint { return main_hwnd(); });
  def(kUser32, "GetActiveWindow", [](Thread&) -> uint { return main_hwnd(); });
  def(kUser32, "GetDesktopWindow", [](Thread&) -> uint { return kDesktopHwnd; });
  def(kUser32, "GetTopWindow", [](Thread&, uint) -> uint { return main_hwnd(); });
  def(kUser32, "GetWindow", [](Thread&, uint, uint) -> uint { return 0; });
  def(kUser32, "GetDlgItem", [](Thread&, uint, uint) -> uint { return 0; });
  def(kUser32, "FindWindowA", [](Thread&, uint, uint) -> uint { return 0; });
  def(kUser32, "GetWindowThreadProcessId", [](Thread& t, uint hwnd, uint pid) -> uint {
    // The process id is optional and is written even when the handle is unknown; the thread id
    // returned is then 0.
    if (pid != 0) recomp::st32(t.ctx, pid, kProcessId);
    const auto g = geometry_of(hwnd);
    return g ? g->tid : 0;
  });
  def(kUser32, "GetClientRect", [](Thread& t, uint hwnd, uint rect) -> uint {
    // The screen is the answer for handles without a record, which includes kDesktopHwnd.
    Rect r = screen_rect();
    if (const auto g = geometry_of(hwnd)) {
      // The recorded size goes in first and remains the answer when there is no native window to
      // ask.
      r.right = g->w;
      r.bottom = g->h;
      if (g->native) ui::get_client_size(g->native, r.right, r.bottom);
    }
    put_rect(t, rect, r);
    return 1;
  });
  def(kUser32, "GetWindowRect", [](Thread& t, uint hwnd, uint rect) -> uint {
    const auto g = geometry_of(hwnd);
    // The record keeps a size, the guest wants edges: a 640 by 480 window at (100, 100) gives 100,
    // 100, 740, 580.
    put_rect(t, rect, g ? Rect{g->x, g->y, g->x + g->w, g->y + g->h} : screen_rect());
    return 1;
  });
  def(kUser32, "AdjustWindowRect", [](Thread& t, uint rect, uint style, uint) -> uint {
    // Without caption bits the rectangle stays as given. With them, a client area of (0, 0, 640,
    // 480) grows to (-3, -26, 643, 483).
    if (!(style & kWsCaption)) return 1;
    const auto add = [&](u32 offset, i32 delta) {
      recomp::st32(t.ctx, rect + offset, u32(i32(recomp::ld32(t.ctx, rect + offset)) + delta));
    };
    add(0, -kFrameSide);
    add(4, -kFrameTop);
    add(8, kFrameSide);
    add(12, kFrameSide);
    return 1;
  });
  def(kUser32, "ClientToScreen", [](Thread& t, uint hwnd, uint point) { return move_point(t, hwnd, point, 1); });
  def(kUser32, "ScreenToClient", [](Thread& t, uint hwnd, uint point) { return move_point(t, hwnd, point, -1); });
}

void def_desktop_functions() {
  using cpu::Thread;
  using uint = unsigned;
  def(kUser32, "GetDC", [](Thread&, uint) -> uint { return kDeviceContext; });
  def(kUser32, "ReleaseDC", [](Thread&, uint, uint) -> uint { return 1; });
  def(kUser32, "BeginPaint", [](Thread& t, uint, uint paint) -> uint {
    // Zeroing leaves the erase flag clear and the paint rectangle empty; the device context then
    // goes into the first field.
    std::memset(guest(paint), 0, kPaintStructSize);
    recomp::st32(t.ctx, paint, kDeviceContext);
    return kDeviceContext;
  });
  def(kUser32, "EndPaint", [](Thread&, uint, uint) -> uint { return 1; });
  // The low half of the name goes under a fixed base, so resource id 0x7F00 gives cursor 0x37F00
  // and icon 0x47F00, and the two kinds cannot collide.
  def(kUser32, "LoadCursorA", [](Thread&, uint, uint name) -> uint { return kCursorBase | (name & 0xFFFF); });
  def(kUser32, "LoadIconA", [](Thread&, uint, uint name) -> uint { return kIconBase | (name & 0xFFFF); });
  def(kUser32, "SetCursor", [](Thread&, uint) -> uint { return 0; });
  def(kUser32, "ShowCursor", [](Thread&, uint show) -> uint {
    // The fetch operations return the old value, so the step is added again to get this call's own
    // count, without a second read that another thread could have changed. Two hides from 0 give
    // -2, and a single show then gives -1, which still hides the cursor.
    const i32 count = show != 0 ? g_cursor_count.fetch_add(1) + 1 : g_cursor_count.fetch_sub(1) - 1;
    ui::set_cursor_visible(count >= 0);
    return u32(count);
  });
  def(kUser32, "ClipCursor", [](Thread&, uint rect) -> uint {
    ui::set_cursor_clip(rect != 0);
    return 1;
  });
  def(kUser32, "GetCursorPos", [](Thread& t, uint point) -> uint {
    i32 x = 0, y = 0;
    ui::get_cursor_pos(x, y);
    recomp::st32(t.ctx, point, u32(x));
    recomp::st32(t.ctx, point + 4, u32(y));
    return 1;
  });
  def(kUser32, "GetKeyState", [](Thread&, uint vk) -> uint {
    // The range test must come first because it guards the array index. A held key sets the high
    // bit of the guest's 16-bit result; the toggle bit is never set.
    return vk <= 0xFF && ui::key_state[vk].load(std::memory_order_relaxed) != 0 ? 0x8000 : 0;
  });
  def(kUser32, "GetKeyboardLayoutNameA", [](Thread&, uint name) -> uint {
    // Nine bytes hold the eight digits and the terminator.
    put_cstr(name, 9, kKeyboardLayout);
    return 1;
  });
  def(kUser32, "RegisterRawInputDevices", [](Thread&, uint, uint, uint) -> uint { return 1; });
  def(kUser32, "GetRawInputData", [](Thread&, uint, uint, uint, uint, uint) -> uint { return kRawInputError; });
  def(kUser32, "GetProcessWindowStation", [](Thread&) -> uint { return kWindowStation; });
  def(kUser32, "GetUserObjectInformationW", [](Thread&, uint, uint, uint, uint, uint) -> uint { return 0; });
  def(kUser32, "MessageBoxA", [](Thread&, uint, uint text, uint caption, uint) -> uint {
    // The text goes to the log and the call returns at once, so the guest thread never waits for a
    // user.
    logf("[MessageBox] %s: %s", a2s(caption).c_str(), a2s(text).c_str());
    return 1;  // IDOK
  });
  def(kUser32, "GetSystemMetrics", [](Thread&, uint index) { return system_metric(i32(index)); });
  def(kUser32, "SystemParametersInfoA", [](Thread& t, uint action, uint, uint param, uint) -> uint {
    // The work area is the whole screen, with nothing taken off for a taskbar.
    if (action == SPI_GETWORKAREA) put_rect(t, param, screen_rect());
    return 1;
  });
  def(kUser32, "EnumDisplaySettingsA",
      [](Thread& t, uint, uint mode, uint dm) { return enum_display_settings(t, mode, dm); });
  def(kUser32, "EnumDisplayDevicesA",
      [](Thread&, uint, uint dev, uint dd, uint) { return enum_display_devices(dev, dd); });
  def(kUser32, "ChangeDisplaySettingsA", [](Thread&, uint, uint) -> uint { return 0; });  // DISP_CHANGE_SUCCESSFUL
}

}  // namespace qelt::host
